/*
 * Checks the local white and black lists through a checker, with entries stored in SQLite
 * settings. Each test lists its entries first and starts the journal capture afterwards, so that
 * the lines compared come from the checker's calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailengine/smtp/checker/checker.h"
#include "smtpacl/smtpacl.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::smtp::checker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class ListsTest : public ::testing::Test {
 protected:
  vorn::testing::SqliteSettingsEnv env_{false};
  checker ch_ =
      New("s1", "192.0.2.7", 40000, "client.example", "u", "example.org");
};

TEST_F(ListsTest, ListedAddressWinsAndTheSenderListIsNotAsked) {
  // The /24 covers the client's 192.0.2.7. The sender is listed too, so a second line would appear
  // if the search went on after the address matched.
  ASSERT_FALSE(smtpacl::WhitelistIP(env_.ctx(), "192.0.2.0/24"));
  ASSERT_FALSE(smtpacl::WhitelistSender(env_.ctx(), "u@example.org"));
  vorn::testing::JournalCapture journal;
  EXPECT_TRUE(ch_.InWhitelist(env_.ctx()));
  EXPECT_THAT(journal.lines(),
              ElementsAre(Pair(6,
                               "[Whitelist SID=s1] Sender server "
                               "IP=192.0.2.7 whitelisted")));
}

TEST_F(ListsTest, ListedSender) {
  // The wildcard on the white list covers the same sender, yet InBlacklist still answers true: it
  // does not consult the white list.
  ASSERT_FALSE(smtpacl::WhitelistSender(env_.ctx(), "*@example.org"));
  ASSERT_FALSE(smtpacl::BlacklistSender(env_.ctx(), "u@example.org"));
  vorn::testing::JournalCapture journal;
  EXPECT_TRUE(ch_.InBlacklist(env_.ctx()));
  EXPECT_THAT(journal.lines(),
              ElementsAre(Pair(4,
                               "[Blacklist SID=s1] Sender email="
                               "u@example.org blacklisted")));
}

TEST_F(ListsTest, BlacklistedAddress) {
  ASSERT_FALSE(smtpacl::BlacklistIP(env_.ctx(), "192.0.2.7"));
  vorn::testing::JournalCapture journal;
  EXPECT_TRUE(ch_.InBlacklist(env_.ctx()));
  // Asked under the same capture, so the single line expected below also shows that a miss in the
  // white list is silent.
  EXPECT_FALSE(ch_.InWhitelist(env_.ctx()));
  EXPECT_THAT(journal.lines(),
              ElementsAre(Pair(4,
                               "[Blacklist SID=s1] Sender server "
                               "IP=192.0.2.7 blacklisted")));
}

TEST_F(ListsTest, NothingListedWritesNothing) {
  // An entry for another address makes this a true miss and not a search of an empty list.
  ASSERT_FALSE(smtpacl::WhitelistIP(env_.ctx(), "198.51.100.1"));
  vorn::testing::JournalCapture journal;
  EXPECT_FALSE(ch_.InWhitelist(env_.ctx()));
  EXPECT_FALSE(ch_.InBlacklist(env_.ctx()));
  EXPECT_THAT(journal.lines(), IsEmpty());
}

}  // namespace
}  // namespace vorn::smtp::checker
