/*
 * Exercises failed-login counting and bans against a recording settings database, reading the
 * stored keys directly beside the public answers. Time is not faked: a test moves a stored
 * timestamp into the past to make a count or ban expire, with ten seconds of margin around the
 * 3600-second limits. The recorded writes show when an operation must leave the database
 * untouched, and injected read failures show how errors come back. The helpers of the fixture
 * report an unexpected error as a test failure and carry on with false.
 */
#include "security/security.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornsettings/settings.h"
#include "security/keys.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::security {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using Strings = std::vector<std::string>;

constexpr char kIP[] = "192.0.2.7";

// A generation whose settings database holds the first-run defaults: on,
// three attempts, 60-minute window and ban, 127.0.0.1 and ::1 whitelisted.
class BansTest : public ::testing::Test {
 protected:
  BansTest() {
    EXPECT_FALSE(vornsettings::InitSettings(ctx));
    // Drops the writes of InitSettings, so that a test sees only what follows.
    db->writes.clear();
  }

  testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<testing::RecordingDb>& db = gen.db;

  // Records one failed login and answers whether that one banned the address.
  bool Fail(const std::string& ip) {
    auto banned = AuthFailed(ctx, ip);
    EXPECT_TRUE(banned) << banned.error().Text();
    return banned.value_or(false);
  }
  bool Banned(const std::string& ip) {
    auto banned = IsBanned(ctx, ip);
    EXPECT_TRUE(banned) << banned.error().Text();
    return banned.value_or(false);
  }
  // A deleted key reads as 0, which the tests use to check that counts and ban times are gone.
  int64_t Int(const std::string& key) { return db->GetInt(ctx, key).value(); }
  Strings List(const std::string& key) {
    return db->GetStringList(ctx, key).value();
  }
  // ASSERT needs a void function and leaves only this helper, not the calling test.
  void SetInt(const std::string& key, int64_t value) {
    ASSERT_FALSE(db->SetInt(ctx, key, value));
  }
};

TEST_F(BansTest, ThirdFailureWithinTheWindowBans) {
  testing::JournalCapture journal;
  // The ban time comes from the real clock, so it can only be bracketed between two readings.
  int64_t before = std::time(nullptr);
  EXPECT_FALSE(Fail(kIP));
  EXPECT_EQ(Int(FailureCountKey(kIP)), 1);
  EXPECT_FALSE(Fail(kIP));
  EXPECT_EQ(Int(FailureCountKey(kIP)), 2);
  // The stored count is 2, and 2 + 1 reaches the limit of 3: the ban comes without a 3 ever being
  // stored.
  EXPECT_TRUE(Fail(kIP));
  int64_t after = std::time(nullptr);

  EXPECT_THAT(journal.lines(),
              ElementsAre(Pair(4, "[Security] Client IP 192.0.2.7 banned.")));
  EXPECT_THAT(List(kFailedAuthKey), IsEmpty());
  EXPECT_EQ(Int(FirstFailureKey(kIP)), 0);
  EXPECT_EQ(Int(FailureCountKey(kIP)), 0);
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));
  EXPECT_GE(Int(BanTimeKey(kIP)), before);
  EXPECT_LE(Int(BanTimeKey(kIP)), after);
  EXPECT_TRUE(Banned(kIP));
  EXPECT_FALSE(Banned("192.0.2.8"));
}

TEST_F(BansTest, BanLastsBanTimeThenIsLiftedWithItsKey) {
  for (int i = 0; i < 3; ++i) Fail(kIP);
  int64_t now = std::time(nullptr);
  // Ten seconds before the ban time ends: still banned.
  SetInt(BanTimeKey(kIP), now - 60 * 60 + 10);
  EXPECT_TRUE(Banned(kIP));
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));

  // Taken before the ban time is overwritten, which adds no key. Lifting the ban removes just the
  // ban-time key; the emptied list keeps its own.
  int64_t keys = gen.KeyCount();
  SetInt(BanTimeKey(kIP), now - 60 * 60 - 10);
  EXPECT_FALSE(Banned(kIP));
  EXPECT_THAT(List(kBannedKey), IsEmpty());
  EXPECT_EQ(gen.KeyCount(), keys - 1) << "the ban-time key stays";
  EXPECT_EQ(Int(BanTimeKey(kIP)), 0);
}

TEST_F(BansTest, AnotherBanAfterTheCountRenewsTheBan) {
  for (int i = 0; i < 3; ++i) Fail(kIP);
  // Far in the past, so a renewed time is easy to tell from the old one.
  SetInt(BanTimeKey(kIP), 1000);
  // Starts after the first ban, so only the line of the renewal is captured.
  testing::JournalCapture journal;
  // The first ban dropped the count, so it takes three more failures to reach the limit again;
  // AuthFailed doesn't ask whether a ban exists.
  EXPECT_FALSE(Fail(kIP));
  EXPECT_FALSE(Fail(kIP));
  EXPECT_TRUE(Fail(kIP));
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));
  EXPECT_GT(Int(BanTimeKey(kIP)), 1000);
  EXPECT_THAT(journal.lines(),
              ElementsAre(Pair(4, "[Security] Client IP 192.0.2.7 banned.")));
}

TEST_F(BansTest, CountOlderThanTheWindowStartsAgain) {
  Fail(kIP);
  Fail(kIP);
  SetInt(FirstFailureKey(kIP), std::time(nullptr) - 60 * 60 - 10);
  // Without the purge the stored 2 would become 3 and ban; instead the count is dropped and starts
  // again at 1.
  EXPECT_FALSE(Fail(kIP));
  EXPECT_EQ(Int(FailureCountKey(kIP)), 1);
  EXPECT_THAT(List(kFailedAuthKey), ElementsAre(kIP));
  EXPECT_THAT(List(kBannedKey), IsEmpty());
}

TEST_F(BansTest, ExpiredCountsOfOtherAddressesAreDroppedAtAnyFailure) {
  Fail("192.0.2.1");
  SetInt(FirstFailureKey("192.0.2.1"), std::time(nullptr) - 60 * 60 - 10);
  Fail("192.0.2.2");
  EXPECT_THAT(List(kFailedAuthKey), ElementsAre("192.0.2.2"));
  EXPECT_EQ(Int(FailureCountKey("192.0.2.1")), 0);
}

TEST_F(BansTest, WhitelistedAddressesAreNeverCounted) {
  ASSERT_FALSE(
      vornsettings::FromContext(ctx).Auth.Security.FailedAuthWhitelist.Append(
          ctx, {"192.0.2.0/24"}));
  db->writes.clear();
  for (const char* ip : {"192.0.2.7", "127.0.0.1", "::1"}) {
    // Four failures, one more than would ban an address that is counted.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Fail(ip)) << ip;
  }
  EXPECT_THAT(db->writes, IsEmpty());
  // A ban stored for a whitelisted address is ignored and kept.
  ASSERT_FALSE(db->StrListAppend(ctx, kBannedKey, kIP));
  SetInt(BanTimeKey(kIP), std::time(nullptr));
  // IsBanned stops at the whitelist before it reads the ban time, so it neither reports nor lifts
  // this ban.
  EXPECT_FALSE(Banned(kIP));
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));
}

TEST_F(BansTest, SwitchedOffNothingCountsButStoredBansAreListedAndPurged) {
  for (int i = 0; i < 3; ++i) Fail(kIP);
  ASSERT_FALSE(db->StrListAppend(ctx, kBannedKey, "192.0.2.9"));
  // Long expired, but it stays listed until GetBannedIPs sweeps.
  SetInt(BanTimeKey("192.0.2.9"), 1000);
  ASSERT_FALSE(
      vornsettings::FromContext(ctx).Auth.Security.Enable.Set(ctx, false));
  db->writes.clear();

  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail("192.0.2.1"));
  EXPECT_FALSE(Banned(kIP));
  EXPECT_THAT(db->writes, IsEmpty());
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP, "192.0.2.9"));

  // Unlike AuthFailed and IsBanned, this ignores the switch: it lifts the expired ban and still
  // lists the other.
  auto listed = GetBannedIPs(ctx);
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, ElementsAre(kIP));
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));
}

TEST_F(BansTest, UnBanIP) {
  for (int i = 0; i < 3; ++i) Fail(kIP);
  db->writes.clear();
  EXPECT_FALSE(UnBanIP(ctx, "192.0.2.8"));
  EXPECT_THAT(List(kBannedKey), ElementsAre(kIP));
  EXPECT_FALSE(UnBanIP(ctx, kIP));
  // Unbanning doesn't check first whether the address is banned: both calls touch the list and the
  // ban-time key, in that order.
  EXPECT_THAT(db->writes, ElementsAre(kBannedKey, BanTimeKey("192.0.2.8"),
                                      kBannedKey, BanTimeKey(kIP)));
  EXPECT_THAT(List(kBannedKey), IsEmpty());
  EXPECT_FALSE(Banned(kIP));
}

TEST_F(BansTest, ParallelFailuresOfOneAddressAreAllCounted) {
  // Far above the 80 failures to come, so no ban resets the count.
  ASSERT_FALSE(
      vornsettings::FromContext(ctx).Auth.Security.MaxFailedAuthAttempts.Set(
          ctx, 1000));
  constexpr int kThreads = 8, kEach = 10;
  {
    // The jthreads join at the end of this block, so all failures are stored before the count is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(AuthFailed(ctx, kIP));
      });
    }
  }
  // 8 threads with 10 failures each give 80; a lost update would leave less.
  EXPECT_EQ(Int(FailureCountKey(kIP)), kThreads * kEach);
  EXPECT_THAT(List(kFailedAuthKey), ElementsAre(kIP));
}

TEST_F(BansTest, FailedAccessEndsTheStepAndKeepsEarlierWrites) {
  Fail(kIP);
  // Fails only the read of the count, which comes after the purge and the list test have
  // succeeded.
  db->fail_read_when = [](const std::string& key) {
    return key == FailureCountKey(kIP);
  };
  auto second = AuthFailed(ctx, kIP);
  ASSERT_FALSE(second);
  EXPECT_TRUE(commerr::IsTracedError(second.error()));
  EXPECT_THAT(second.error().Text(), HasSubstr("injected read failure"));

  db->fail_read_when = [](const std::string& key) {
    return key == "BanTimeMinutes";
  };
  // The ban duration is read before the address's own ban time, so this fails even for an address
  // that isn't banned.
  EXPECT_FALSE(IsBanned(ctx, kIP));
  EXPECT_FALSE(GetBannedIPs(ctx));
}

}  // namespace
}  // namespace vorn::security
