#include "lib/helpers/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vorn::helpers {
namespace {

// Writers of one path at the same moment each succeed, the file is one of
// their texts whole, and no temporary file stays behind.
TEST(ReplaceFileTest, ConcurrentWritersOfOnePathEachLeaveAWholeFile) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-paths-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  const std::string path = dir + "/rules.json";
  constexpr int kWriters = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w) {
      texts.push_back(std::string(4096 * (w + 1), static_cast<char>('a' + w)));
    }
    std::vector<commerr::Error> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back(
          [&, w] { errors[w] = ReplaceFile(path, texts[w], 0640); });
    }
    for (auto& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) {
      EXPECT_FALSE(errors[w]) << errors[w].Text();
    }
    auto got = ReadFile(path);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_NE(std::find(texts.begin(), texts.end(), *got), texts.end())
        << "torn file of " << got->size() << " bytes";
    if (HasFailure()) break;
  }
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"rules.json"});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::helpers
