#include "mailengine/smtp/session/path_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::smtp::session {
namespace {

TEST(SplitPath, PathAndParameters) {
  struct Case {
    std::string text;
    std::string path;
    std::vector<std::string_view> params;
  };
  const Case cases[] = {
      {"", "", {}},
      {"<a@b.c>", "<a@b.c>", {}},
      {" <a@b.c>  SIZE=10 BODY=8BITMIME",
       "<a@b.c>",
       {"SIZE=10", "BODY=8BITMIME"}},
      {"<>", "<>", {}},
      {"<a@b.c>SIZE=10", "<a@b.c>", {"SIZE=10"}},
      // A quoted local part keeps its blank and its bracket.
      {R"(<"a >b"@c.d> X)", R"(<"a >b"@c.d>)", {"X"}},
      {R"(<"a\"> b"@c.d>)", R"(<"a\"> b"@c.d>)", {}},
      // No closing bracket, or none at all: the first word.
      {"<a@b.c X=1", "<a@b.c", {"X=1"}},
      {"a@b.c NOTIFY=NEVER", "a@b.c", {"NOTIFY=NEVER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PathArgs got = SplitPath(c.text);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.params, c.params);
  }
}

}  // namespace
}  // namespace vorn::smtp::session
