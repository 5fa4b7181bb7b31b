#include "lib/helpers/imapflag/imap_flag.h"

#include <gtest/gtest.h>

namespace vorn::imapflag {
namespace {

TEST(ImapFlagTest, SystemFlagsAndAtomsOnly) {
  const struct {
    std::string name;
    bool flag;
  } cases[] = {
      {"\\Seen", true},
      {"\\SEEN", true},
      {"\\answered", true},
      {"\\fLaGgEd", true},
      {"\\Deleted", true},
      {"\\Draft", true},
      {"$Junk", true},
      {"NonJunk", true},
      {"x.y", true},
      {"$Forwarded", true},
      {"a[b", true},  // "[" and "}" are atom characters
      {"a}b", true},
      {"~!#&'+,-/:;<=>?@^_`|", true},
      {"\\Recent", false},
      {"\\Bogus", false},
      {"\\Seenx", false},
      {"\\", false},
      {"\\*", false},
      {"", false},
      {"(\\Seen)", false},
      {"\"x", false},
      {"x y", false},
      {"a]b", false},
      {"x{3}", false},
      {"a%b", false},
      {"a*b", false},
      {"a\\b", false},
      {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", false},  // a Cyrillic word
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\rb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFlag(c.name), c.flag) << c.name;
  }
}

TEST(ImapFlagTest, ListsAreRefusedWholeForOneBadName) {
  using Names = std::vector<std::string>;
  const struct {
    std::string text;
    std::optional<Names> names;
  } cases[] = {
      {"", Names{}},
      {"\\Seen $Junk", Names{"\\Seen", "$Junk"}},
      {" \\Seen  x ", Names{"\\Seen", "x"}},
      {"\\Seen \\Recent", std::nullopt},
      {"ok \"x y\"", std::nullopt},
      {"(\\Seen)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFlags(c.text), c.names) << c.text;
  }
}

}  // namespace
}  // namespace vorn::imapflag
