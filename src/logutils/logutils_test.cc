/*
 * Runs the logging functions from one table and compares the priority and full text of what
 * reaches the journal. Each row holds a call, the priority as a bare number and the exact line, so
 * a changed prefix or level shows up as a mismatch. A new kind of line needs a row of its own
 * here.
 */
#include "logutils/logutils.h"

#include <gtest/gtest.h>

#include <functional>

#include "lib/commerr/commerr.h"
#include "testing/journal_capture.h"

namespace vorn::logutils {
namespace {

TEST(LogutilsTest, EveryLineKindHasItsFormatAndPriority) {
  struct Case {
    // Wraps the call so that it runs inside the loop, once a capture is in place, and not while
    // the table is built.
    std::function<void()> log;
    int priority;
    std::string line;
  };
  // Declared before the table because the milter rows capture it by reference; it must live until
  // the loop has run them.
  const std::vector<std::string> rcpts = {"a@x", "b@y"};
  Case cases[] = {
      {[] { SMTPSessionInfo("s1", "m"); }, 6, "[SMTP session SID=s1] m"},
      {[] { SMTPSessionWarn("s1", "m"); }, 4, "[SMTP session SID=s1] m"},
      {[] { IMAPSessionWarn("s1", "m"); }, 4, "[IMAP session SID=s1] m"},
      {[] { IMAPSessionInfo("s1", "m"); }, 6, "[IMAP session SID=s1] m"},
      {[] { QueueMessageInfo("q1", "m"); }, 6, "[SMTP queue MID=q1] m"},
      // The cause without its trace, its lines joined.
      {[] {
         // The cause is wrapped in a trace and holds a newline, so this row checks both steps of
         // the clean-up: the expected text has no trace, and "full" and "retry" are joined by one
         // space.
         QueueDeliveryFail(
             "q1", "u@d", "local deliver FAIL",
             commerr::Trace(commerr::New("452 4.2.2 full\nretry later")));
       },
       6,
       "[SMTP queue MID=q1] => u@d local deliver FAIL: 452 4.2.2 full retry "
       "later"},
      {[] { RulesProcessInfo("q1", "u", "d", "m"); }, 6,
       "[Rules process MID=q1] (u@d) m"},
      {[] { GlobalRulesProcessInfo("q1", "u@d", "m"); }, 6,
       "[Global rules process MID=q1] (u@d) m"},
      {[] { RulesProcessWarn("q1", "u", "d", "m"); }, 4,
       "[Rules process MID=q1] (u@d) m"},
      {[] { GlobalRulesProcessWarn("q1", "u@d", "m"); }, 4,
       "[Rules process MID=q1] (u@d) m"},
      {[] { GreylistInfo("s1", "m"); }, 6, "[Greylist SID=s1] m"},
      {[] { WhitelistInfo("s1", "m"); }, 6, "[Whitelist SID=s1] m"},
      {[] { BlacklistWarn("s1", "m"); }, 4, "[Blacklist SID=s1] m"},
      {[] { InvalidIniSection("Log"); }, 3,
       "[SYSTEM] Invalid INI section (Log)"},
      {[] { HTTPServerError("m"); }, 3, "[HTTP] m"},
      {[] { HTTPSServerError("m"); }, 3, "[HTTPS] m"},
      {[] { WEBInfo("m"); }, 6, "[WEB] m"},
      {[] { SystemInfo("m"); }, 6, "[System] m"},
      {[] { SystemError("m"); }, 3, "[System error] m"},
      {[] { ServiceWarning("too many connections", "IMAP"); }, 4,
       "[IMAP] too many connections"},
      {[] { SecurityWarn("m"); }, 4, "[Security] m"},
      {[] { DebugLog("m"); }, 4, "[DEBUG] m"},
      {[&] { MilterWarn("s@x", rcpts, "m"); }, 4,
       "[Milter scanner] (from: [s@x] to: [a@x, b@y]) m"},
      {[&] { MilterInfo("s@x", rcpts, "m"); }, 6,
       "[Milter scanner] (from: [s@x] to: [a@x, b@y]) m"},
      {[] { MilterInfo("s@x", {}, "m"); }, 6,
       "[Milter scanner] (from: [s@x] to: []) m"},
  };
  for (const auto& c : cases) {
    // A new capture for each row keeps the lines of earlier rows out of the count below.
    testing::JournalCapture capture;
    c.log();
    auto lines = capture.lines();
    // Must be an ASSERT, since the next checks read lines[0]. It also ends the test at the first
    // row that logs nothing or more than one line, and the text appended names that row.
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].first, c.priority) << c.line;
    EXPECT_EQ(lines[0].second, c.line);
  }
}

}  // namespace
}  // namespace vorn::logutils
