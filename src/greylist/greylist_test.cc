/*
 * Runs the entry operations against a real settings database and checks both what they answer and
 * which keys they write. The fixture's clock reads a variable, so a test moves time by assigning
 * it, while the database records written keys and can make a chosen write fail. Because a failed
 * or interrupted operation keeps its earlier writes, the order of writes is tested as closely as
 * the end state. One test runs a cleaning pass between the writes of an operation. The last test
 * leaves the greylist aside and asks SQLite how it would look up a single list value.
 */
#include "greylist/greylist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <array>
#include <string>

#include "greylist/keys.h"
#include "greylist/test_fixture.h"
#include "lib/commerr/commerr.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::greylist {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kIP[] = "192.0.2.7";
constexpr char kSender[] = "bob@example.com";
constexpr char kEntry[] = "192.0.2.7,bob@example.com";

TEST_F(GreylistTest, PairMovesFromUnknownToGreyToWhite) {
  // The value keeps reading the fixture's clock, so the later changes of now reach it without
  // another NewGreylist and its cleaning pass.
  Greylist gl = At(kT);
  EXPECT_FALSE(gl.Greylisted(ctx, kIP, kSender));
  EXPECT_FALSE(gl.Whitelisted(ctx, kIP, kSender));

  ASSERT_FALSE(gl.AddInGrey(ctx, kIP, kSender));
  EXPECT_TRUE(gl.Greylisted(ctx, kIP, kSender));
  EXPECT_FALSE(gl.Whitelisted(ctx, kIP, kSender));
  // The address is part of the entry, so the same sender from a neighbouring address is unknown.
  EXPECT_FALSE(gl.Greylisted(ctx, "192.0.2.8", kSender));
  EXPECT_THAT(List(kGreyListKey), ElementsAre(kEntry));
  EXPECT_EQ(Int(GreyTimestampKey(kEntry)), kT);

  // Adding again keeps one entry and renews its time.
  now = kT + 5;
  ASSERT_FALSE(gl.AddInGrey(ctx, kIP, kSender));
  EXPECT_THAT(List(kGreyListKey), ElementsAre(kEntry));
  EXPECT_EQ(Int(GreyTimestampKey(kEntry)), kT + 5);

  now = kT + 6;
  ASSERT_FALSE(gl.MoveToWhitelist(ctx, kIP, kSender));
  EXPECT_FALSE(gl.Greylisted(ctx, kIP, kSender));
  EXPECT_TRUE(gl.Whitelisted(ctx, kIP, kSender));
  EXPECT_THAT(List(kGreyListKey), IsEmpty());
  EXPECT_THAT(List(kWhiteListKey), ElementsAre(kEntry));
  EXPECT_EQ(Int(WhiteTimestampKey(kEntry)), kT + 6);
  // The move deletes the grey timestamp together with the list entry, so no key of the grey state
  // is left behind.
  EXPECT_FALSE(Stored(GreyTimestampKey(kEntry)));

  now = kT + 100;
  ASSERT_FALSE(gl.RefreshWhitelist(ctx, kIP, kSender));
  EXPECT_EQ(Int(WhiteTimestampKey(kEntry)), kT + 100);
}

TEST_F(GreylistTest, MoveAndRefreshChangeNothingOutsideTheirState) {
  Greylist gl = At(kT);
  ASSERT_FALSE(gl.AddInGrey(ctx, kIP, kSender));
  ASSERT_FALSE(gl.MoveToWhitelist(ctx, kIP, kSender));
  db->writes.clear();

  // A false Error means success. The first call returns early because the pair is already white,
  // the second because its pair is not grey.
  EXPECT_FALSE(gl.MoveToWhitelist(ctx, kIP, kSender));          // white
  EXPECT_FALSE(gl.MoveToWhitelist(ctx, "192.0.2.9", kSender));  // unknown
  ASSERT_FALSE(gl.AddInGrey(ctx, "192.0.2.10", kSender));
  db->writes.clear();
  // Neither pair is on the white list, so both calls succeed without writing a timestamp.
  EXPECT_FALSE(gl.RefreshWhitelist(ctx, "192.0.2.9", kSender));   // unknown
  EXPECT_FALSE(gl.RefreshWhitelist(ctx, "192.0.2.10", kSender));  // grey
  EXPECT_THAT(db->writes, IsEmpty());
}

TEST_F(GreylistTest, PairsWithControlBytesAreRefusedAndNeverListed) {
  Greylist gl = At(kT);
  db->writes.clear();
  // One pair has CR and LF in the sender, one a NUL in the sender and one an LF in the address.
  // The NUL case passes its length of 16, since a string built from the bare literal would end
  // after "bob".
  const std::array<std::pair<std::string, std::string>, 3> pairs = {{
      {kIP, "bob@example.com\r\nX"},
      {kIP, std::string("bob\0@example.com", 16)},
      {"192.0.2.7\n", kSender},
  }};
  for (const auto& [ip, sender] : pairs) {
    // The error comes back traced, so it is matched with Is, which looks through the trace to the
    // sentinel. The two queries further down have no error to return and answer no.
    EXPECT_TRUE(commerr::Is(gl.AddInGrey(ctx, ip, sender), ErrControlChars));
    EXPECT_TRUE(
        commerr::Is(gl.MoveToWhitelist(ctx, ip, sender), ErrControlChars));
    EXPECT_TRUE(
        commerr::Is(gl.RefreshWhitelist(ctx, ip, sender), ErrControlChars));
    EXPECT_FALSE(gl.Greylisted(ctx, ip, sender));
    EXPECT_FALSE(gl.Whitelisted(ctx, ip, sender));
  }
  EXPECT_THAT(db->writes, IsEmpty());

  // A bar stays inside its own keys.
  ASSERT_FALSE(gl.AddInGrey(ctx, kIP, "a|b@example.com"));
  EXPECT_TRUE(gl.Greylisted(ctx, kIP, "a|b@example.com"));
  // The key is spelled out here to pin its layout: the bar of the sender goes in unescaped,
  // between the bars that separate the parts.
  EXPECT_EQ(Int("greylist|greylisted|192.0.2.7,a|b@example.com|timestamp"), kT);
}

// Each write of a group that fails ends it there; the writes before it stay.
TEST_F(GreylistTest, FailedWriteEndsTheGroup) {
  Greylist gl = At(kT);
  ASSERT_FALSE(gl.AddInGrey(ctx, kIP, kSender));
  db->writes.clear();
  // These are the keys MoveToWhitelist writes, in its order. The white side is complete before the
  // grey side is touched, so a failure part way leaves the pair on at least one list.
  const std::string failing[] = {WhiteTimestampKey(kEntry), kWhiteListKey,
                                 kGreyListKey, GreyTimestampKey(kEntry)};
  for (size_t i = 0; i < std::size(failing); ++i) {
    SCOPED_TRACE(failing[i]);
    db->writes.clear();
    // The position counts from the clear just above, so round i fails the write to failing[i] and
    // lets the i writes before it through.
    db->fail_when = [&](size_t pos, const std::string&) { return pos == i; };
    Error err = gl.MoveToWhitelist(ctx, kIP, kSender);
    EXPECT_THAT(err.Text(), HasSubstr("injected failure of " + failing[i]));
    EXPECT_THAT(err.Text(), HasSubstr("TRACE"));
    // The failed write is recorded too. A failure at position 2 therefore leaves three keys, the
    // last being the grey list.
    EXPECT_EQ(db->writes.size(), i + 1);
    EXPECT_EQ(db->writes.back(), failing[i]);
    db->fail_when = nullptr;
    // Start over from grey.
    ASSERT_FALSE(db->Del(ctx, kWhiteListKey));
    // Failures at positions 2 and 3 leave the entry white, and a white entry would make the next
    // move return without writing. Failure at 3 has also taken it off the grey list, so it is
    // added again.
    ASSERT_FALSE(gl.AddInGrey(ctx, kIP, kSender));
  }

  db->fail_when = [](size_t, const std::string& key) {
    return key == kGreyListKey;
  };
  // Uses a new address because the entry of kIP is on the grey list again, and AddInGrey would
  // then skip the append that has to fail.
  Error err = gl.AddInGrey(ctx, "192.0.2.8", kSender);
  EXPECT_THAT(err.Text(), HasSubstr("injected failure of greylist|greylisted"));
}

// A cleaning pass may run between any two writes of another session's
// operation; the entry that operation lists must survive it.
TEST_F(GreylistTest, PassBetweenTheWritesOfAnOperationKeepsItsEntry) {
  // Every decision runs a pass.
  SetInt("CleanExpiredGreyrecordsIntervalSec", 0);
  Greylist gl = At(kT);
  struct Op {
    const char* name;
    bool start_grey;
    Error (Greylist::*run)(const Context&, const std::string&,
                           const std::string&) const;
    // How many writes the operation makes when nothing interrupts it; the loop places a pass
    // before each of them.
    int writes;
    const char* ends_on;
  };
  const Op ops[] = {
      {"AddInGrey", false, &Greylist::AddInGrey, 2, kGreyListKey},
      {"MoveToWhitelist", true, &Greylist::MoveToWhitelist, 4, kWhiteListKey},
  };
  for (const Op& op : ops) {
    for (int before = 0; before < op.writes; ++before) {
      SCOPED_TRACE(::testing::Message()
                   << op.name << " pass before write " << before);
      std::string sender = fmt::format("{}{}@x.org", op.name, before);
      std::string entry = fmt::format("{},{}", kIP, sender);
      if (op.start_grey) {
        ASSERT_FALSE(gl.AddInGrey(ctx, kIP, sender));
      }
      int seen = 0;
      bool in_pass = false;
      // The hook is asked before a write takes effect, which makes it the place to slip in a pass.
      // The pass writes through the same database and enters the hook again; in_pass keeps those
      // writes out of the count and stops a second pass from starting inside the first.
      db->fail_when = [&](size_t, const std::string&) {
        if (!in_pass && seen++ == before) {
          in_pass = true;
          EXPECT_TRUE(NewGreylist(ctx, clock));
          in_pass = false;
        }
        // No write is made to fail; the hook serves only to interrupt.
        return false;
      };
      ASSERT_FALSE((gl.*op.run)(ctx, kIP, sender));
      db->fail_when = nullptr;
      // Proves that the operation made the expected number of writes, so the loop has tried every
      // gap between them.
      EXPECT_EQ(seen, op.writes);
      // If the entry were listed before its timestamp, the pass before write 1 would take it as
      // added at 0, far beyond its lifetime at kT, and remove it.
      EXPECT_THAT(List(op.ends_on), ::testing::Contains(entry));
    }
  }
}

// The store finds one value of a key through its index, so containment
// tests and removals do not read the whole list.
TEST(SettingsIndexTest, OneValueOfAKeyIsFoundThroughTheValueIndex) {
  vorn::testing::SqliteSettingsEnv env;
  // Explain query plan reports the lookup without running it. Error output is joined to standard
  // output so that a failing command shows its message in the test result.
  std::string cmd = fmt::format(
      "sqlite3 -readonly '{}/settingsdb.sqlite3' \"explain query plan "
      "select count() from param_values where name_id = 1 and "
      "str_value = 'x'\" 2>&1",
      env.dir());
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string plan;
  std::array<char, 256> buf;
  while (fgets(buf.data(), buf.size(), pipe) != nullptr) plan += buf.data();
  // The shell starts even when sqlite3 itself cannot be run, so that failure appears in the exit
  // status and not as a null pipe.
  EXPECT_EQ(pclose(pipe), 0) << plan;
  // Both columns must be matched in the index. A plan that used name_id alone would walk through
  // all the values of the key.
  EXPECT_THAT(plan, HasSubstr("idx_param_values_name_id_str_value "
                              "(name_id=? AND str_value=?)"));
}

}  // namespace
}  // namespace vorn::greylist
