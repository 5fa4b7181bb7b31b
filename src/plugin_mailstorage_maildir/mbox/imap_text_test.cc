#include "plugin_mailstorage_maildir/mbox/imap_text.h"

#include <gtest/gtest.h>

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

TEST(ImapString, QuotesOrSendsLiterals) {
  struct Case {
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      // Anything that could end the response line, or is not 7-bit, goes
      // as a literal with its exact length.
      {"a\r\nb", "{4}\r\na\r\nb"},
      {"a\nb", "{4}\r\na\r\nb"},
      {"a\rb", "{3}\r\na\rb"},
      {"caf\xc3\xa9", "{5}\r\ncaf\xc3\xa9"},
      {"bad\xff", "{6}\r\nbad\xef\xbf\xbd"},
      {std::string("a\0b", 3),
       "{5}\r\na\xef\xbf\xbd"
       "b"},
      {"\"\\\xc3\xa9", "{4}\r\n\"\\\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    EXPECT_EQ(imapString(c.value), c.want);
  }
  EXPECT_EQ(imapNString(""), "NIL");
  EXPECT_EQ(imapNString("x"), R"("x")");
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
