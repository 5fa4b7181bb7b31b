/*
 * Exercises the sequence-number map on a real index: when it counts as valid, how it is
 * renumbered, and that a rebuild happens completely or not at all. The fixture adds messages
 * without touching the map, measures the folder's current pair and reads the map back in number
 * order. Later tests watch commits, force a failure with a trigger, inspect a query plan and run
 * two processes against one database.
 */
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::numUidCache {
namespace {

using mbox::TestIndex;
using ::testing::ElementsAre;
using ::testing::Pair;

// Helpers that use ASSERT_* return void, as GoogleTest requires; a failed assertion there ends the
// helper, not the test that called it.
class NumUidCacheTest : public ::testing::Test {
 protected:
  void Add(const std::string& mid) {
    ASSERT_TRUE(info::AddInfo(index_.ctx(), mid, 1, 1, index_.conn()));
  }
  // The pair of the folder as it is now.
  std::pair<uint64_t, uint64_t> Current() {
    return {msg::MsgCount(index_.ctx(), index_.conn()).value(),
            uids::UidNext(index_.ctx(), index_.conn()).value()};
  }
  // The pair is measured afresh on each call, so this answers for the folder as it is now and not
  // as it was at the last rebuild.
  bool Valid() {
    auto [count, next] = Current();
    return IsNumUidMapCacheValid(index_.ctx(), count, next, index_.conn())
        .value();
  }
  void Rebuild() {
    auto [count, next] = Current();
    ASSERT_FALSE(RebuildNumUidCache(index_.ctx(), count, next, index_.conn()));
  }
  std::vector<std::pair<int64_t, int64_t>> Map() {
    std::vector<std::pair<int64_t, int64_t>> rows;
    commerr::Error err = sql::QueryRows(
        index_.conn(), "select num, uid from num_uid_map order by num",
        [&](const sqlitedb::Run& run) {
          rows.emplace_back(*run.Int(0), *run.Int(1));
          return true;
        });
    EXPECT_FALSE(err) << err.Text();
    return rows;
  }

  TestIndex index_;
};

// A new index already has a status row matching its empty folder, so no first rebuild is needed.
TEST_F(NumUidCacheTest, NewIndexHasAValidEmptyMap) {
  EXPECT_TRUE(Valid());
  EXPECT_THAT(Map(), ElementsAre());
}

TEST_F(NumUidCacheTest, AppendMakesTheMapStaleUntilRebuilt) {
  for (const char* mid : {"1.a", "1.b", "1.c"}) Add(mid);
  Rebuild();
  ASSERT_TRUE(Valid());
  // The status row still holds (3, 4) while the folder is now at (4, 5).
  Add("1.d");
  EXPECT_FALSE(Valid());
  Rebuild();
  EXPECT_TRUE(Valid());
  EXPECT_THAT(Map(),
              ElementsAre(Pair(1, 1), Pair(2, 2), Pair(3, 3), Pair(4, 4)));
}

TEST_F(NumUidCacheTest, ExpungeRenumbersInUidOrder) {
  for (const char* mid : {"1.a", "1.b", "1.c"}) Add(mid);
  Rebuild();
  // The deleted message's map row goes with it, but the others keep their old numbers until the
  // rebuild closes the gap.
  ASSERT_FALSE(info::DelInfo(index_.ctx(), "1.a", index_.conn()));
  EXPECT_FALSE(Valid());
  EXPECT_THAT(Map(), ElementsAre(Pair(2, 2), Pair(3, 3)));  // a gap
  Rebuild();
  EXPECT_THAT(Map(), ElementsAre(Pair(1, 2), Pair(2, 3)));
}

TEST_F(NumUidCacheTest, RebuildingTwiceGivesTheSameMap) {
  for (const char* mid : {"1.a", "1.b"}) Add(mid);
  Rebuild();
  Rebuild();
  EXPECT_THAT(Map(), ElementsAre(Pair(1, 1), Pair(2, 2)));
  // The second rebuild must replace the status row, not add another.
  EXPECT_EQ(index_.Int("select count(*) from num_uid_status_cache"), 1);
}

// Another connection sees the map only as a whole: the rebuild reaches the
// file as one commit.
TEST_F(NumUidCacheTest, RebuildIsOneCommit) {
  for (const char* mid : {"1.a", "1.b"}) Add(mid);
  int commits = 0;
  // SQLite calls the hook for each commit. Releasing a nested savepoint is no commit, so the three
  // inner steps of a rebuild must not be counted.
  sqlite3_commit_hook(
      index_.conn(),
      [](void* count) {
        ++*static_cast<int*>(count);
        // Zero lets the commit go on; any other value would turn it into a rollback.
        return 0;
      },
      &commits);
  Rebuild();
  // The hook points at the local `commits`, while the connection outlives this function, so it is
  // removed here.
  sqlite3_commit_hook(index_.conn(), nullptr, nullptr);
  EXPECT_EQ(commits, 1);
}

// A rebuild that fails at its last step leaves the old map and status row.
TEST_F(NumUidCacheTest, FailedRebuildChangesNothing) {
  for (const char* mid : {"1.a", "1.b"}) Add(mid);
  Rebuild();
  Add("1.c");
  // The trigger refuses the very last insert of a rebuild, when the map has been refilled and the
  // old status row deleted. Both must come back.
  index_.Exec(
      "create trigger refuse before insert on num_uid_status_cache "
      "begin select raise(abort, 'refused'); end");
  auto [count, next] = Current();
  EXPECT_TRUE(RebuildNumUidCache(index_.ctx(), count, next, index_.conn()));
  EXPECT_THAT(Map(), ElementsAre(Pair(1, 1), Pair(2, 2)));
  // Packs the pair into one number: two messages and next UID 3 give 2 * 100 + 3 = 203.
  EXPECT_EQ(index_.Int("select msg_count * 100 + uid_next "
                       "from num_uid_status_cache"),
            203);
}

// Looking one UID up in the map reads through the index on the map's UIDs,
// not the whole map.
TEST_F(NumUidCacheTest, OneUidIsFoundWithoutScanningTheMap) {
  std::vector<std::string> plan;
  commerr::Error err = sql::QueryRows(
      index_.conn(),
      "explain query plan select c.num, i.uid, i.mid, i.time, i.size "
      "from num_uid_map as c join info as i on (i.uid = c.uid) "
      "where ((c.uid in (7))) order by c.uid",
      [&](const sqlitedb::Run& run) {
        // Column 3 of "explain query plan" is the readable step. SQLite writes SCAN for a walk
        // over a whole table or index and SEARCH for a lookup.
        plan.push_back(run.Text(3).value_or(""));
        return true;
      });
  ASSERT_FALSE(err) << err.Text();
  for (const std::string& step : plan) {
    EXPECT_EQ(step.find("SCAN"), std::string::npos) << step;
  }
}

// Two processes rebuilding the same folder at once never leave a message
// twice in the map.
TEST_F(NumUidCacheTest, ConcurrentRebuildsInTwoProcesses) {
  for (int i = 0; i < 300; ++i) Add("1." + std::to_string(i));
  auto [count, next] = Current();
  // An open SQLite connection must not be carried across a fork, so it is closed here and each
  // child opens its own.
  index_.Close();
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sqlite3* conn = index_.OpenAnother();
      // Exit codes tell the failures apart: 1 is a failed open, 2 a failed rebuild, 3 a failed
      // read or a doubled UID.
      int status = conn ? 0 : 1;
      for (int i = 0; i < 30 && status == 0; ++i) {
        if (RebuildNumUidCache(index_.ctx(), count, next, conn)) status = 2;
        // What the other process sees between rebuilds is whole too.
        auto doubled = sql::QueryInt(
            conn, "select count(*) - count(distinct uid) from num_uid_map");
        if (!doubled || *doubled != 0) status = 3;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  index_.Reopen();
  // Two interleaved rebuilds could leave up to 600 rows. Equal totals and distinct counts show
  // that each message has one row and each number is used once.
  EXPECT_EQ(index_.Int("select count(*) from num_uid_map"), 300);
  EXPECT_EQ(index_.Int("select count(distinct uid) from num_uid_map"), 300);
  EXPECT_EQ(index_.Int("select count(distinct num) from num_uid_map"), 300);
  EXPECT_EQ(index_.Int("select count(*) from num_uid_status_cache"), 1);
  EXPECT_TRUE(Valid());
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::numUidCache
