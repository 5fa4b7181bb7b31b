/*
 * Runs ByteTokens and TrimPrefixCI over tables of inputs and compares the complete results. A
 * failure prints the input, which identifies the row.
 */
#include "mailengine/parsers/parser_tools/parser_tools.h"

#include <gtest/gtest.h>

namespace vorn::parser_tools {
namespace {

using Tokens = std::vector<std::string>;

// The row with the unterminated quote shows that scanning resumes on the next line. In the last
// row the two-byte letters join into one identifier, while the three-byte euro sign is a single
// token because it is no letter.
TEST(ByteTokensTest, SplitsProgramText) {
  struct Case {
    std::string in;
    Tokens want;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"MAIL FROM:<a@b.c> SIZE=10",
       {"MAIL", "FROM", ":", "<", "a", "@", "b", ".", "c", ">", "SIZE", "=",
        "10"}},
      {"rcpt to:<x_1@y>", {"rcpt", "to", ":", "<", "x_1", "@", "y", ">"}},
      {"0x1F 3.5e-2 .5 017 0b101", {"0x1F", "3.5e-2", ".5", "017", "0b101"}},
      {"say \"a b\" 'c' `d e`", {"say", "\"a b\"", "'c'", "`d e`"}},
      {"a // rest\nb /* x */ c", {"a", "b", "c"}},
      {"open \"unterminated\nnext", {"open", "\"unterminated", "next"}},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteTokens(c.in), c.want) << c.in;
  }
}

// The row with the accented capital matches only because case is folded by Unicode character;
// folding ASCII letters alone would leave the text unchanged.
TEST(TrimPrefixCITest, RemovesPrefixWithoutRegardToCase) {
  struct Case {
    std::string text, prefix, want;
  };
  const Case cases[] = {
      {"MAIL FROM:x", "mail", " FROM:x"},
      {"From:x", "from", ":x"},
      {"ÉCOLE rest", "école", " rest"},
      {"mail", "mailx", "mail"},               // shorter than the prefix
      {"rcpt", "mail", "rcpt"},                // no match
      {"text", "", "text"},                    // empty prefix
      {"ma\xffil", "mail", "ma\xffil"},        // unchanged when not removed
      {"mail \xff", "mail", " \xef\xbf\xbd"},  // rebuilt: U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimPrefixCI(c.text, c.prefix), c.want)
        << c.text << " / " << c.prefix;
  }
}

}  // namespace
}  // namespace vorn::parser_tools
