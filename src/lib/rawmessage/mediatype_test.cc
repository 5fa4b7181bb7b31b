/*
 * Tests the parser and the formatter of media types with tables of cases. The accepted table
 * checks both the type and the complete parameter map, so a parameter left out or added shows up.
 * What the formatter writes is also parsed again, which ties the two together.
 */
#include "lib/rawmessage/mediatype.h"

#include <gtest/gtest.h>

namespace vorn::rawmessage {
namespace {

TEST(ParseMediaTypeTest, Accepted) {
  struct Case {
    std::string in;
    std::string type;
    Params params;
  };
  // The second case covers lower-casing of type and name but not of the value, blanks around the
  // semicolon and an empty last parameter. The "title*1" case gives its sections in reverse order.
  const Case cases[] = {
      {"text/plain", "text/plain", {}},
      {" TEXT/Plain ; CHARSET=UTF-8 ;", "text/plain", {{"charset", "UTF-8"}}},
      {"attachment; filename=\"a \\\"b\\\".txt\"",
       "attachment",
       {{"filename", "a \"b\".txt"}}},
      {"multipart/mixed; boundary=----=_Part_1/2;;",
       "multipart/mixed",
       {{"boundary", "----=_Part_1/2"}}},
      {"text/plain; name=\"=?utf-8?q?x?=\"",
       "text/plain",
       {{"name", "=?utf-8?q?x?="}}},
      // RFC 2231: charset form, continuations, both together.
      {"attachment; filename*=UTF-8''%D0%B0%20b.txt",
       "attachment",
       {{"filename", "а b.txt"}}},
      {"attachment; filename*=windows-1251'ru'%E0",
       "attachment",
       {{"filename", "а"}}},
      {"text/plain; title*1=\" two\"; title*0=one",
       "text/plain",
       {{"title", "one two"}}},
      {"text/plain; title*0*=us-ascii'en'a%20b; title*1=%20c; title*2*=%21",
       "text/plain",
       {{"title", "a b%20c!"}}},
      // The extended form wins over the plain one; a charset that does not
      // exist leaves the parameter out.
      {"a; name=plain; name*=utf-8''ext", "a", {{"name", "ext"}}},
      {"a; name*=nosuchcharset''x; other=1", "a", {{"other", "1"}}},
  };
  for (const Case& c : cases) {
    auto media = ParseMediaType(c.in);
    ASSERT_TRUE(media) << c.in << ": " << media.error().Text();
    EXPECT_EQ(media->type, c.type) << c.in;
    EXPECT_EQ(media->params, c.params) << c.in;
  }
}

// These fail in the type (empty, half a type, a blank or a second slash), in a parameter (no
// value, no name, an unclosed quote), by a name repeated in another letter case, or for want of a
// semicolon between parameters.
TEST(ParseMediaTypeTest, Refused) {
  for (std::string_view in :
       {"", "  ", "text/", "/plain", "text plain", "text/plain/x",
        "text/plain; charset", "text/plain; =x", "text/plain; a=\"open",
        "text/plain; a=1; A=2", "text/plain x=1", "text/plain; a=1 b=2"}) {
    EXPECT_FALSE(ParseMediaType(in)) << in;
  }
}

TEST(FormatMediaTypeTest, Forms) {
  struct Case {
    std::string type;
    Params params;
    std::string want;
  };
  // Params is a sorted map, so "a" is written before "boundary" whatever order the case lists them
  // in. The empty name shows that such a value is quoted.
  const Case cases[] = {
      {"Text/HTML", {}, "text/html"},
      {"multipart/mixed",
       {{"boundary", "b1"}, {"a", "x y"}, {"c", "q\"\\"}},
       "multipart/mixed; a=\"x y\"; boundary=b1; c=\"q\\\"\\\\\""},
      {"attachment",
       {{"filename", "отчёт 1.pdf"}},
       "attachment; filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82%201.pdf"},
      {"text/plain", {{"name", ""}}, "text/plain; name=\"\""},
  };
  for (const Case& c : cases) {
    auto out = FormatMediaType(c.type, c.params);
    ASSERT_TRUE(out) << c.want;
    EXPECT_EQ(*out, c.want);
    // What is formatted parses back to the same parameters.
    auto back = ParseMediaType(*out);
    ASSERT_TRUE(back) << *out;
    EXPECT_EQ(back->params, c.params) << *out;
  }
  EXPECT_FALSE(FormatMediaType("text/", {}));
  // A blank is no token character, so the name cannot be written and the call fails as a whole.
  EXPECT_FALSE(FormatMediaType("text/plain", {{"bad name", "x"}}));
}

}  // namespace
}  // namespace vorn::rawmessage
