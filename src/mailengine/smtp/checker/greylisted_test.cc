/*
 * Walks one checker through the life of a greylist entry, against settings and lists kept in
 * SQLite. The three attempts build on each other: the first stores the grey entry, the second
 * turns it white and the third finds it white. Their order therefore matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/checker/checker.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::smtp::checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(Greylisted, FirstAttemptRefusedRetryPassesLaterAttemptsSilent) {
  vorn::testing::SqliteSettingsEnv env(false);
  // The first-run lifetimes: grey entries a day, white ones a month.
  ASSERT_FALSE(vornsettings::InitSettings(env.ctx()));
  checker ch =
      New("s1", "192.0.2.7", 40000, "client.example", "u", "example.org");
  {
    // Each attempt has its own capture, so ElementsAre sees the lines of that attempt alone.
    vorn::testing::JournalCapture journal;
    auto grey = ch.Greylisted(env.ctx());
    ASSERT_TRUE(grey) << grey.error().Text();
    EXPECT_TRUE(*grey);
    EXPECT_THAT(journal.lines(),
                ElementsAre(Pair(6,
                                 "[Greylist SID=s1] Sender greylisted. "
                                 "u@example.org [192.0.2.7]")));
  }
  {
    vorn::testing::JournalCapture journal;
    auto grey = ch.Greylisted(env.ctx());
    ASSERT_TRUE(grey);
    EXPECT_FALSE(*grey);
    EXPECT_THAT(journal.lines(),
                ElementsAre(Pair(6,
                                 "[Greylist SID=s1] Sender whitelisted. "
                                 "u@example.org [192.0.2.7]")));
  }
  {
    vorn::testing::JournalCapture journal;
    auto grey = ch.Greylisted(env.ctx());
    ASSERT_TRUE(grey);
    EXPECT_FALSE(*grey);
    // The white entry is renewed silently; the move to the white list was already reported by the
    // second attempt.
    EXPECT_THAT(journal.lines(), IsEmpty());
  }
  // Another sender from the same address starts afresh.
  checker other =
      New("s2", "192.0.2.7", 1, "client.example", "v", "example.org");
  auto grey = other.Greylisted(env.ctx());
  ASSERT_TRUE(grey);
  EXPECT_TRUE(*grey);
}

}  // namespace
}  // namespace vorn::smtp::checker
