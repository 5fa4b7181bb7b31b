/*
 * Pins down two ways of reading addresses: ParseAddressList, which is strict and fails the whole
 * list with an exact message, and the Normalize functions, which repair or drop what they cannot
 * use. The last test joins them by parsing a normalized list again.
 */
#include "lib/rawmessage/address.h"

#include <gtest/gtest.h>

namespace vorn::rawmessage {
namespace {

TEST(ParseAddressListTest, Parses) {
  struct Case {
    std::string in;
    std::vector<Address> want;
  };
  const Case cases[] = {
      {"a@b.example", {{"", "a@b.example"}}},
      {" \tJohn Doe <john@x.example> , jane@y.example",
       {{"John Doe", "john@x.example"}, {"", "jane@y.example"}}},
      {"undisclosed-recipients:;", {}},
      {"Team: a@x, B <b@y> (boss);, c@z",
       {{"", "a@x"}, {"B", "b@y"}, {"", "c@z"}}},
      // A comment after a bare address is its name, blanks collapsed; more
      // comments are skipped.
      {"a@x ( The \t (inner)  Name ) (ignored)", {{"The (inner) Name", "a@x"}}},
      {"a@x (esc\\) aped)", {{"esc) aped", "a@x"}}},
      // Encoded words stay encoded; two adjacent ones lose the blank.
      {"=?utf-8?q?J=C3=B6rg?= =?utf-8?q?_M?= Smith <j@x>",
       {{"=?utf-8?q?J=C3=B6rg?==?utf-8?q?_M?= Smith", "j@x"}}},
      {"\"Doe, John \\\"JD\\\"\" <jd@x>", {{"Doe, John \"JD\"", "jd@x"}}},
      {"\"with blank\"@x.example", {{"", "with blank@x.example"}}},
      {"Mr. J. Smith <js@x>", {{"Mr. J. Smith", "js@x"}}},
      // A permissive phrase word takes the comma: one address.
      {"Doe, <d@x>", {{"Doe,", "d@x"}}},
      {"Тест <t@пример.рф>", {{"Тест", "t@пример.рф"}}},
  };
  for (const Case& c : cases) {
    auto list = ParseAddressList(c.in);
    // A failed parse has no list to dereference, so this stops the test instead of going on to the
    // comparison; the differing lists below let the remaining cases run.
    ASSERT_TRUE(list) << c.in << ": " << list.error().Text();
    EXPECT_EQ(*list, c.want) << c.in;
  }
}

TEST(ParseAddressListTest, Errors) {
  struct Case {
    std::string in;
    std::string err;
  };
  // Messages are compared as whole strings, so a change of wording fails here. A cause found
  // inside a phrase is appended to "missing word in phrase", and bad bytes appear escaped, as in
  // \xff. A group name inside a group, the last case, is an error and not a nested group.
  const Case cases[] = {
      {"", "mail: no address"},
      {" \t ", "mail: no address"},
      {"a@b,", "mail: no address"},
      // The second comma starts a permissive phrase word.
      {"a@b,,c@d", "mail: no angle-addr"},
      {"a@b c@d", "mail: expected comma"},
      {"a@b (open", "mail: misformatted parenthetical comment"},
      {"g: a@b (open", "mail: misformatted parenthetical comment"},
      {"g: a@b c@d;", "mail: expected comma"},
      {"a@[192.0.2.1]", "mail: no angle-addr"},
      {"<a@[192.0.2.1]>", "mail: invalid string"},
      {"John <a@b", "mail: unclosed angle-addr"},
      {"John Doe", "mail: no angle-addr"},
      {"john", "mail: missing '@' or angle-addr"},
      {"<.a@b>", "mail: leading dot in atom"},
      {"<a..b@c>", "mail: double dot in atom"},
      {"<a@c.>", "mail: trailing dot in atom"},
      {"<\"\"@c>", "mail: empty quoted string in addr-spec"},
      {"<a>", "mail: missing @ in addr-spec"},
      {"<a@", "mail: no domain in addr-spec"},
      {"<a@>", "mail: invalid string"},
      {"John <", "mail: no addr-spec"},
      {"\"open <a@b>",
       "mail: missing word in phrase: mail: unclosed "
       "quoted-string"},
      {"\"bad\rchar\" <a@b>",
       "mail: missing word in phrase: mail: bad "
       "character in quoted-string: '\\r'"},
      {"x\xff <a@b>",
       "mail: missing word in phrase: mail: invalid utf-8 in "
       "address: \"x\\xff <a@b>\""},
      {"\"x\xff\" <a@b>",
       "mail: missing word in phrase: mail: invalid utf-8 "
       "in quoted-string: \"\\\"x\\xff\\\" <a@b>\""},
      {"g: <a@b>, h: c@d;", "mail: missing '@' or angle-addr"},
  };
  for (const Case& c : cases) {
    auto list = ParseAddressList(c.in);
    ASSERT_FALSE(list) << c.in;
    EXPECT_EQ(list.error().Text(), c.err) << c.in;
  }
}

TEST(NormalizeAddressTest, Forms) {
  // An empty result stands for an entry without a usable address. Quotes inside a name turn into
  // blanks next to those already there, hence two blanks on either side of "the". A bare address
  // stays bare, one in angle brackets keeps them, and a second address after the first is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"a@b.example", "a@b.example"},
      {"Jo \"the\" Doe <jo@x>", "\"Jo  the  Doe\" <jo@x>"},
      {" ,'\\\"Jo\"' <  jo@x >> , ", "\"Jo\" <jo@x>"},
      {"<jo@x>", "<jo@x>"},
      {"Jo <no-at-sign>", ""},
      {"Jo <jo@x> <other@y>", "\"Jo\" <jo@x>"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(NormalizeAddress(in), want) << in;
  }
}

TEST(NormalizeAddressListTest, DropsBadEntriesKeepsGoodOnes) {
  // The comma within the quoted name must not split the entry, while the doubled and trailing
  // commas give no entries. "bad <nobody>" goes because it has no "@", without costing its
  // neighbours.
  const std::string normal = NormalizeAddressList(
      "\"Doe, John\" <jd@x>, bad <nobody>,, plain@y ,Ann <ann@z>,");
  EXPECT_EQ(normal, "\"Doe, John\" <jd@x>, plain@y, \"Ann\" <ann@z>");
  // The result parses.
  auto list = ParseAddressList(normal);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(*list,
            (std::vector<Address>{
                {"Doe, John", "jd@x"}, {"", "plain@y"}, {"Ann", "ann@z"}}));
}

}  // namespace
}  // namespace vorn::rawmessage
