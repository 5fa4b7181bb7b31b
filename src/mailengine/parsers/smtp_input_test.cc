/*
 * Checks SmtpInput against a table of lines: a row that names a command must return exactly that
 * command and its parameters, and any other row must return nothing.
 */
#include "mailengine/parsers/smtp_input.h"

#include <gtest/gtest.h>

namespace vorn::parsers {
namespace {

// "MAILFROM" fails because it is a single token, and "MAIL FROM" without a colon because the third
// token differs. The invalid byte comes back as U+FFFD, since cutting the prefix rebuilds the
// rest.
TEST(SmtpInputTest, MatchesCommandsAndCutsParameters) {
  struct Case {
    std::string line;
    std::string cmd;  // empty: no match
    std::string params;
  };
  const Case cases[] = {
      {"MAIL FROM: <user> SIZE=10", "mail", "<user> SIZE=10"},
      {"rcpt to:<user>", "rcpt", "<user>"},
      {"EHLO   host.example", "ehlo", "host.example"},
      {"  Mail From : <user>  ", "mail", "<user>"},
      {"QUIT now please", "quit", "now please"},
      {"starttls", "starttls", ""},
      {"AUTH PLAIN AGFiAGM=", "auth", "PLAIN AGFiAGM="},
      {"helo\thost", "helo", "host"},
      {"MAILFROM:<user>", "", ""},
      {"MAIL FROM <user>", "", ""},
      {"VRFY user", "", ""},
      {"EXPN list", "", ""},
      {"HELP", "", ""},
      {"BDAT 10", "", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"MAIL FROM:<\xff@x>", "mail", "<\xef\xbf\xbd@x>"},
  };
  for (const Case& c : cases) {
    auto got = SmtpInput(c.line);
    if (c.cmd.empty()) {
      EXPECT_FALSE(got.has_value()) << c.line;
      continue;
    }
    // Ends the test here on a miss, before the empty optional is read.
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->Cmd, c.cmd) << c.line;
    EXPECT_EQ(got->Params, c.params) << c.line;
  }
}

}  // namespace
}  // namespace vorn::parsers
