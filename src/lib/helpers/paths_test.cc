#include "lib/helpers/paths.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"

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

// Makes the directory `dir` one that this thread cannot write: by its mode
// for an ordinary user; root, whom modes do not stop, gets a read-only
// file system over it in a mount namespace of this thread's own.
void MakeReadOnly(const std::string& dir) {
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    return;
  }
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(::mount("none", dir.c_str(), "tmpfs", MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
}

TEST(CheckDataDirTest, NamesWhatKeepsAPathFromHoldingTheServersData) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-dirs-XXXXXX").string();
  const std::string top = ::mkdtemp(tmpl.data());
  std::ofstream(top + "/file") << "x";
  std::filesystem::create_directory(top + "/ro");
  std::filesystem::create_directory_symlink(top, top + "/link");
  std::filesystem::create_directory_symlink(top + "/gone/dir",
                                            top + "/dangling");
  std::filesystem::create_directory_symlink(top + "/loop", top + "/loop");
  MakeReadOnly(top + "/ro");
  if (HasFatalFailure()) return;

  const struct {
    std::string dir;
    bool must_exist;
    DirFault fault;
    DirUse use = DirUse::kWrite;
  } cases[] = {
      {top, false, DirFault::kNone},
      {top + "/new/deeper", false, DirFault::kNone},
      {top + "/new/", false, DirFault::kNone},
      {top + "/new", true, DirFault::kMissing},
      {"", false, DirFault::kNotAbsolute},
      {"data/queue", false, DirFault::kNotAbsolute},
      {std::string("/tmp\0/x", 7), false, DirFault::kNotAbsolute},
      {top + "/file", false, DirFault::kNotDirectory},
      {top + "/file", true, DirFault::kNotDirectory},
      {top + "/file/queue", false, DirFault::kUnderFile},
      {top + "/file/queue/deeper", true, DirFault::kUnderFile},
      {top + "/ro", false, DirFault::kNotWritable},
      {top + "/ro/queue", false, DirFault::kCannotMake},
      {top + "/ro/queue/deeper", false, DirFault::kCannotMake},
      {top + "/link", true, DirFault::kNone},
      {top + "/link/new", false, DirFault::kNone},
      // mkdir(2) makes nothing at the name of a link that leads nowhere.
      {top + "/dangling", false, DirFault::kCannotMake},
      {top + "/dangling/queue", false, DirFault::kCannotMake},
      {top + "/dangling", true, DirFault::kMissing},
      {top + "/loop", false, DirFault::kUnreachable},
      // Only read from, a directory need not be writable, but what is not
      // there cannot be read either.
      {top + "/ro", false, DirFault::kNone, DirUse::kRead},
      {top + "/ro/queue", false, DirFault::kCannotMake, DirUse::kRead},
      {top + "/new", false, DirFault::kNone, DirUse::kRead},
      {top + "/file", false, DirFault::kNotDirectory, DirUse::kRead},
      {top + "/file/queue", false, DirFault::kUnderFile, DirUse::kRead},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckDataDir(c.dir, c.must_exist, c.use), c.fault)
        << c.dir << " must_exist=" << c.must_exist
        << " read=" << (c.use == DirUse::kRead);
  }

  if (::geteuid() == 0) {
    ::umount2((top + "/ro").c_str(), MNT_DETACH);
  } else {
    ::chmod((top + "/ro").c_str(), 0755);
  }
  std::filesystem::remove_all(top);
}

// Two spellings of one place resolve to one text, also while the place is
// away; links that go round, and a file used as a directory, fail.
TEST(ResolvePathTest, FollowsLinksAsTheSystemDoes) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-resolve-XXXXXX").string();
  // Resolved itself, in case the temporary directory is under a link.
  const std::string top =
      std::filesystem::canonical(::mkdtemp(tmpl.data())).string();
  std::filesystem::create_directories(top + "/data/users");
  std::ofstream(top + "/file") << "x";
  std::filesystem::create_directory_symlink(top + "/data/users", top + "/abs");
  std::filesystem::create_directory_symlink("data/users", top + "/rel");
  std::filesystem::create_directory_symlink("rel", top + "/chain");
  std::filesystem::create_directory_symlink(top + "/away/users", top + "/gone");
  std::filesystem::create_symlink("loop-b", top + "/loop-a");
  std::filesystem::create_symlink("loop-a", top + "/loop-b");
  const std::string users = top + "/data/users";

  const struct {
    std::string path;
    std::string want;  // empty: fails with `errnum`
    int errnum = 0;
  } cases[] = {
      {users, users},
      {users + "/", users},
      {top + "/data/x/../users/./db.gob", users + "/db.gob"},
      {top + "/abs/db.gob", users + "/db.gob"},
      {top + "/rel/db.gob", users + "/db.gob"},
      {top + "/chain/db.gob", users + "/db.gob"},
      // ".." after a link leaves the link's target, as the system does.
      {top + "/abs/../users", users},
      // What is away keeps the spelling the links lead to.
      {top + "/gone/db.gob", top + "/away/users/db.gob"},
      {top + "/away/users/db.gob", top + "/away/users/db.gob"},
      {"/", "/"},
      {top + "/loop-a", "", ELOOP},
      {top + "/file/db.gob", "", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = ResolvePath(c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(resolved) << *resolved;
      EXPECT_EQ(commerr::Errno(resolved.error()), c.errnum);
    } else {
      ASSERT_TRUE(resolved) << resolved.error().Text();
      EXPECT_EQ(*resolved, c.want);
    }
  }
  // A relative path is taken from the working directory.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(top);
  auto relative = ResolvePath("rel/db.gob");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, users + "/db.gob");
  std::filesystem::remove_all(top);
}

}  // namespace
}  // namespace vorn::helpers
