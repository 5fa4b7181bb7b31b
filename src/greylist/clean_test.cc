// The cleaning pass that NewGreylist runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "greylist/greylist.h"
#include "greylist/keys.h"
#include "greylist/test_fixture.h"
#include "testing/journal_capture.h"

namespace vorn::greylist {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// The entry is the address and the sender joined by a comma, so this must stay the exact text
// built from the two constants above it.
constexpr char kIP[] = "192.0.2.7";
constexpr char kSender[] = "bob@example.com";
constexpr char kEntry[] = "192.0.2.7,bob@example.com";

// A pair first seen at T, back at T + 1, and never again: white until the
// first pass from T + 1 + 720 hours on.
TEST_F(GreylistTest, WhiteEntryLastsItsLifetimeAfterTheMove) {
  // At runs a pass of its own, so this one is recorded at kT. The next call comes one second
  // later, which is too soon for another.
  ASSERT_FALSE(At(kT).AddInGrey(ctx, kIP, kSender));
  ASSERT_FALSE(At(kT + 1).MoveToWhitelist(ctx, kIP, kSender));

  // The entry was moved at kT + 1, so its age here is 720 hours less one second. The pass is due
  // and runs, but keeps it.
  EXPECT_TRUE(At(kT + 1 + 720 * kHour - 1).Whitelisted(ctx, kIP, kSender));
  // The pass that ran just now makes the next one wait an interval.
  EXPECT_TRUE(At(kT + 1 + 720 * kHour).Whitelisted(ctx, kIP, kSender));
  // This is 300 seconds after the pass at 720 hours less one second, the first moment another is
  // due. The entry's age is now 720 hours and 299 seconds, so it goes.
  EXPECT_FALSE(At(kT + 1 + 720 * kHour + 299).Whitelisted(ctx, kIP, kSender));
  EXPECT_THAT(List(kWhiteListKey), IsEmpty());
  EXPECT_FALSE(Stored(WhiteTimestampKey(kEntry)));
}

TEST_F(GreylistTest, EntriesExpireAfterTheirLifetime) {
  const struct {
    const char* list;
    // Points at the key builder of the list under test, so one loop body serves both lists.
    std::string (*timestamp)(const std::string&);
    int64_t age;
    bool kept;
  } cases[] = {
      {kGreyListKey, GreyTimestampKey, 24 * kHour - 1, true},
      {kGreyListKey, GreyTimestampKey, 24 * kHour, false},
      {kWhiteListKey, WhiteTimestampKey, 720 * kHour - 1, true},
      {kWhiteListKey, WhiteTimestampKey, 720 * kHour, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.list << " age " << c.age);
    ASSERT_FALSE(db->SetStringList(ctx, c.list, {kEntry, "10.0.0.1,old@x"}));
    SetInt(c.timestamp(kEntry), kT);
    // Makes a pass due in each round. Without it the 24 hour case would come one second after the
    // pass of the case before it and be skipped.
    SetInt(kLastCleanKey, 0);
    // Called only for the pass it runs; the returned Greylist is dropped.
    At(kT + c.age);
    // An entry without a timestamp counts as added at 0.
    EXPECT_EQ(List(c.list), c.kept ? Strings{kEntry} : Strings{});
    EXPECT_EQ(Stored(c.timestamp(kEntry)), c.kept);
  }
}

TEST_F(GreylistTest, PassesRunAtMostOncePerInterval) {
  At(kT);
  EXPECT_EQ(Int(kLastCleanKey), kT);
  EXPECT_EQ(Int(kCleanLockKey), 0);
  ASSERT_FALSE(db->SetStringList(ctx, kGreyListKey, {kEntry}));  // expired
  // Forgets the writes of the first pass, so that the check below sees those of the second call
  // alone.
  db->writes.clear();

  At(kT + 10);
  EXPECT_THAT(List(kGreyListKey), ElementsAre(kEntry));
  EXPECT_EQ(Int(kLastCleanKey), kT);
  // The lock is set and cleared even when no pass is due.
  EXPECT_THAT(db->writes, ElementsAre(kCleanLockKey, kCleanLockKey));

  // Exactly 300 seconds after the recorded pass, which shows that the interval's end already
  // counts as due.
  At(kT + 300);
  EXPECT_THAT(List(kGreyListKey), IsEmpty());
  EXPECT_EQ(Int(kLastCleanKey), kT + 300);
  EXPECT_EQ(Int(kCleanLockKey), 0);
}

TEST_F(GreylistTest, RunningPassBlocksUntilItsLockIsAnIntervalOld) {
  const struct {
    int64_t lock_age;
    bool runs;
  } cases[] = {{10, false}, {299, false}, {300, true}, {1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock_age);
    // Put back in each round, because a round whose pass ran has removed it.
    ASSERT_FALSE(db->SetStringList(ctx, kGreyListKey, {kEntry}));  // expired
    // With the last pass at 0 the interval cannot hold the pass back, so the lock alone decides.
    SetInt(kLastCleanKey, 0);
    SetInt(kCleanLockKey, kT - c.lock_age);
    At(kT);
    EXPECT_EQ(List(kGreyListKey).empty(), c.runs);
    // A blocked call leaves the lock of the other pass as it was. One that finds it 300 seconds
    // old or more takes over and ends with the lock at 0.
    EXPECT_EQ(Int(kCleanLockKey), c.runs ? 0 : kT - c.lock_age);
  }
}

TEST_F(GreylistTest, FailedPassIsReturnedAndClearsItsLock) {
  ASSERT_FALSE(db->SetStringList(ctx, kGreyListKey, {kEntry}));  // expired
  ASSERT_FALSE(db->SetStringList(ctx, kWhiteListKey, {kEntry}));
  // The grey list can still be read, so the pass gets through its first half before this stops it.
  db->fail_read_when = [](const std::string& key) {
    return key == kWhiteListKey;
  };
  // At expects success, so the clock is set and NewGreylist called directly.
  now = kT;
  auto gl = NewGreylist(ctx, clock);
  ASSERT_FALSE(gl);
  EXPECT_THAT(gl.error().Text(),
              HasSubstr("injected read failure of greylist|whitelisted"));
  EXPECT_THAT(gl.error().Text(), HasSubstr("TRACE"));
  // The grey half was done; the pass is not recorded as finished.
  EXPECT_THAT(List(kGreyListKey), IsEmpty());
  // As the time of the last pass stays 0, the next call finds a pass due again instead of waiting
  // an interval.
  EXPECT_EQ(Int(kLastCleanKey), 0);
  // A lock left at kT would hold back further passes until it was 300 seconds old.
  EXPECT_EQ(Int(kCleanLockKey), 0);
}

TEST_F(GreylistTest, LockThatCannotBeClearedIsADebugLine) {
  testing::JournalCapture journal;
  // Position 0 is the write that sets the lock and must succeed; the later write to the same key,
  // which clears it, fails.
  db->fail_when = [](size_t pos, const std::string& key) {
    return pos > 0 && key == kCleanLockKey;
  };
  now = kT;
  // The cleaning itself was done, so the caller still gets its Greylist and the failure goes to
  // the journal alone.
  EXPECT_TRUE(NewGreylist(ctx, clock));
  EXPECT_EQ(Int(kLastCleanKey), kT);
  EXPECT_EQ(Int(kCleanLockKey), kT);
  ASSERT_EQ(journal.lines().size(), 1u);
  EXPECT_THAT(
      journal.lines()[0].second,
      HasSubstr("[DEBUG] injected failure of greylist|cleanExpiredLock"));
}

}  // namespace
}  // namespace vorn::greylist
