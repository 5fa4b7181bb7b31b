#include "dkim/canon.h"

#include <gtest/gtest.h>

namespace vorn::dkim {
namespace {

TEST(RelaxedFormsTest, HeaderFields) {
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      // RFC 6376's own example.
      {"A: X\r\n", "a:X\r\n"},
      {"B : Y\t\r\n\tZ  \r\n", "b:Y Z\r\n"},
      {"SUBJECT:\t  two   words \t\r\n", "subject:two words\r\n"},
      {"Subject: folded\n with a bare LF\n\tand  a tab\n",
       "subject:folded with a bare LF and a tab\r\n"},
      {"X-Empty:\r\n", "x-empty:\r\n"},
      {"To: no line break", "to:no line break\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelaxedHeader(c.field), c.want) << c.field;
  }
}

TEST(RelaxedFormsTest, Bodies) {
  struct Case {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"RFC 6376's own example", " C \r\nD \t E\r\n\r\n\r\n", " C\r\nD E\r\n"},
      // Leading blanks are text: a run of them is one space, not none.
      {"leading blanks and tabs", "  quoted\r\n\t\tcode();\r\n \tmixed\r\n",
       " quoted\r\n code();\r\n mixed\r\n"},
      {"blanks at line ends", "a \r\nb\t\r\n", "a\r\nb\r\n"},
      {"empty lines, some of blanks, at the end", "x\r\n\r\n \t\r\n\r\n",
       "x\r\n"},
      {"empty lines within stay", "x\r\n\r\n\r\ny\r\n", "x\r\n\r\n\r\ny\r\n"},
      {"empty body", "", ""},
      {"empty lines alone", "\r\n \r\n", ""},
      {"bare LFs", "one \n  two\n\n", "one\r\n two\r\n"},
      {"a last line without its break", "x\r\n end", "x\r\n end\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelaxedBody(c.body), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorn::dkim
