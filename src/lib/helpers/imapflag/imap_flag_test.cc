/*
 * Checks the flag rules through tables of texts with their expected verdicts. IsFlag is tried on
 * single names, then ParseFlags on whole lists, and SplitFlags by itself where its result differs
 * from ParseFlags'.
 */
#include "lib/helpers/imapflag/imap_flag.h"

#include <gtest/gtest.h>

namespace vorn::imapflag {
namespace {

TEST(ImapFlagTest, SystemFlagsAndAtomsOnly) {
  const struct {
    // A std::string, because one case holds a NUL byte: as a C string it would end at "a", which
    // is a valid flag.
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

// Names are split at single spaces only: any other white space between
// two, or a space too many, refuses the list, as one bad name does.
TEST(ImapFlagTest, ListsAreRefusedWholeForOneBadName) {
  using Names = std::vector<std::string>;
  const struct {
    std::string text;
    // An empty list of names is a success, as for the empty text, while nullopt means that the
    // text was refused.
    std::optional<Names> names;
  } cases[] = {
      {"", Names{}},
      {"x", Names{"x"}},
      {"\\Seen $Junk", Names{"\\Seen", "$Junk"}},
      {"\\Seen \\Recent", std::nullopt},
      {"ok \"x y\"", std::nullopt},
      {"(\\Seen)", std::nullopt},
      {"x\ty", std::nullopt},
      {"x\vy", std::nullopt},
      {"x\ry", std::nullopt},
      {"x \ty", std::nullopt},
      {"x  y", std::nullopt},
      {" x", std::nullopt},
      {"x ", std::nullopt},
      {" ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFlags(c.text), c.names) << c.text;
  }
  // SplitFlags refuses nothing. The doubled space and the one at the end each leave an empty name,
  // and it is these names that make ParseFlags refuse such lists.
  EXPECT_EQ(SplitFlags("x  y "), (Names{"x", "", "y", ""}));
}

}  // namespace
}  // namespace vorn::imapflag
