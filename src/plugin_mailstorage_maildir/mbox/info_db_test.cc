/*
 * Checks a folder's index database by its visible results: what a first opening seeds, what later
 * openings keep, drop or count again, which openings fail, and when the file is compacted. The
 * tests start from a TestIndex, a folder with an open index, and change it with raw SQL or through
 * the info functions. Where the opening itself is tested, Reopen puts the changed index through it
 * again before the rows are compared. Raw SQL also plays the part of other writers and of older
 * indexes. The compaction tests set the stored vacuum_time to make an index due, one of them in a
 * child process with a file size limit.
 */
#include "plugin_mailstorage_maildir/mbox/info_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/system.h"
#include "plugin_mailstorage_maildir/sql/vacuum.h"
#include "plugin_mailstorage_maildir/uids/uids.h"
#include "testing/journal_capture.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the first column of each row as text, with NULL turned into an empty string. A failing
// query only records a test failure, so the caller still gets the rows read before it.
std::vector<std::string> Texts(sqlite3* conn, std::string_view query) {
  std::vector<std::string> texts;
  commerr::Error err = sql::QueryRows(conn, query, [&](const sqlitedb::Run& r) {
    texts.push_back(r.Text(0).value_or(""));
    return true;
  });
  EXPECT_FALSE(err) << err.Text();
  return texts;
}

TEST(GetInfoDBTest, FirstOpeningCreatesASeededIndex) {
  TestIndex index;
  // New entries of sqlite_master get rising rowids, so this checks the order of creation as well
  // as the names. The name filter hides what SQLite makes for itself, such as automatic indexes.
  EXPECT_THAT(
      Texts(index.conn(),
            "select name from sqlite_master where type in "
            "('table', 'index') and name not like 'sqlite_%' "
            "order by rowid"),
      ElementsAre("system", "info", "idx_info_mid", "num_uid_status_cache",
                  "num_uid_map", "idx_num_uid_map_uid", "idx_num_uid_map_num",
                  "structure", "envelope", "subject", "flags", "info_version",
                  "uid_bound", "info_usage", "texts_reader"));
  EXPECT_EQ(index.Int("select version from texts_reader"), kTextsReader);
  // Counting the rows that hold the expected value also fails when the row is missing, which a
  // plain read of the value might not show.
  EXPECT_EQ(index.Int("select count(*) from info_version where version = 0"),
            1);
  EXPECT_EQ(index.Int("select below from uid_bound"), 1);
  EXPECT_EQ(index.Int("select count(*) from info_usage "
                      "where bytes = 0 and messages = 0"),
            1);
  EXPECT_EQ(index.Int("select count(*) from system"), 1);
  // A new index counts as just compacted, so its first compaction falls due only after twelve
  // hours. The five seconds allow for a slow run.
  EXPECT_NEAR(index.Int("select vacuum_time from system"), std::time(nullptr),
              5);
  EXPECT_EQ(index.Int("select count(*) from num_uid_status_cache "
                      "where msg_count = 0 and uid_next = 1"),
            1);
  // The query before proves that a right row exists, this one that no second row stands beside it.
  EXPECT_EQ(index.Int("select count(*) from num_uid_status_cache"), 1);
  EXPECT_THAT(Texts(index.conn(),
                    "select sign || ' ' || name from flags order by sign"),
              ElementsAre("D \\Draft", "F \\Flagged", "P $Forwarded",
                          "R \\Answered", "S \\Seen", "T \\Deleted"));
  EXPECT_EQ(index.Int("select count(*) from info"), 0);
  // SQLite keeps this setting per connection and not in the file, so it shows what the opening did
  // to this very connection. The WAL mode checked next is stored in the file.
  EXPECT_EQ(index.Int("PRAGMA foreign_keys"), 1);
  EXPECT_THAT(Texts(index.conn(), "PRAGMA journal_mode"), ElementsAre("wal"));

  // The same fresh state read through the functions that other code uses, which must agree with
  // the raw rows above.
  const auto& ctx = index.ctx();
  EXPECT_EQ(uids::UidNext(ctx, index.conn()).value(), 1u);
  EXPECT_EQ(msg::MsgCount(ctx, index.conn()).value(), 0u);
  EXPECT_EQ(sql::MboxUsage(ctx, index.conn()).value(), 0);
  // IMAP requires a UIDVALIDITY other than zero.
  EXPECT_NE(sql::UidValidity(ctx, index.conn()).value(), 0u);
}

TEST(GetInfoDBTest, ReopeningKeepsTheIndexAsItIs) {
  TestIndex index;
  // A changed UIDVALIDITY would make mail clients throw away the UIDs they have cached, so
  // reopening must not draw a new one.
  uint64_t validity = sql::UidValidity(index.ctx(), index.conn()).value();
  ASSERT_TRUE(info::AddInfo(index.ctx(), "1.1-a", 1, 10, index.conn()));
  for (int i = 0; i < 3; ++i) index.Reopen();
  EXPECT_EQ(sql::UidValidity(index.ctx(), index.conn()).value(), validity);
  EXPECT_EQ(index.Int("select count(*) from system"), 1);
  // Seeding again on each opening would show here as more than the six default letters.
  EXPECT_EQ(index.Int("select count(*) from flags"), 6);
  EXPECT_EQ(index.Int("select count(*) from num_uid_status_cache"), 1);
  EXPECT_EQ(index.Int("select count(*) from info"), 1);
}

// Texts cached by another reading of messages are made again, once: the
// opening that finds them drops them, and later openings keep what was
// made since.
TEST(GetInfoDBTest, TextsOfAnotherReaderAreDroppedOnce) {
  TestIndex index;
  ASSERT_TRUE(info::AddInfo(index.ctx(), "1.1-a", 1, 10, index.conn()));
  const int64_t uid = index.Int("select uid from info");
  // Adds one text of each of the three kinds for the only message, tied to it by its UID in
  // info_id.
  auto cache = [&] {
    const std::string id = std::to_string(uid);
    index.Exec("insert into envelope(info_id, data) values(" + id + ", 'e')");
    index.Exec("insert into structure(info_id, short, full) values(" + id +
               ", 's', 'f')");
    index.Exec("insert into subject(info_id, text) values(" + id + ", 't')");
  };
  // The sum is 3 with all texts kept and 0 with all dropped. A drop that misses a table gives 1 or
  // 2, which no step expects.
  auto cached = [&] {
    return index.Int("select count(*) from envelope") +
           index.Int("select count(*) from structure") +
           index.Int("select count(*) from subject");
  };
  // The steps share one index and depend on their order. The second drops the texts and must
  // record the reader again, or the third, which caches new ones, would lose them too.
  const struct {
    std::string step;
    std::string before;  // done to the index before it is reopened
    int64_t kept;        // texts left after the reopening
  } steps[] = {
      {"same reader", "", 3},
      {"an index older than the record", "drop table texts_reader", 0},
      {"texts made since", "", 3},
      {"another reader", "update texts_reader set version = 1", 0},
  };
  for (const auto& step : steps) {
    // Texts are made only when none are left: before the first step and before the third. The
    // second and fourth start with the three that the step before them kept.
    if (cached() == 0) cache();
    if (!step.before.empty()) index.Exec(step.before);
    index.Reopen();
    EXPECT_EQ(cached(), step.kept) << step.step;
    EXPECT_EQ(index.Int("select count(*) from texts_reader where version = " +
                        std::to_string(kTextsReader)),
              1)
        << step.step;
    // Only the cached texts may go, never the message row they were made from.
    EXPECT_EQ(index.Int("select count(*) from info"), 1) << step.step;
  }
}

// The kept usage row against the rows it stands for, after every kind of
// change of the rows, on this connection and another.
TEST(GetInfoDBTest, UsageRowFollowsTheRows) {
  TestIndex index;
  const auto& ctx = index.ctx();
  // Stays open through the whole test, also while the first connection is reopened, so changes are
  // made and read from both sides.
  sqlite3* other = index.OpenAnother();
  ASSERT_NE(other, nullptr);
  // An unknown mid gives 0, which matches no row because UIDs start at 1.
  auto uidOf = [&](const std::string& mid) {
    return static_cast<uint64_t>(
        sql::QueryInt(index.conn(), "select uid from info where mid = ?", mid)
            .value_or(0));
  };
  struct Case {
    std::string step;
    std::function<void()> change;
  };
  for (const Case& c : std::vector<Case>{
           {"one row",
            [&] {
              ASSERT_TRUE(info::AddInfo(ctx, "1.1-a", 1, 10, index.conn()));
            }},
           {"a known mid again",
            [&] {
              // Whether the new size replaces the old one is left open here: the checks compare
              // with the sum of the rows, whichever size they hold.
              ASSERT_TRUE(info::AddInfo(ctx, "1.1-a", 1, 99, index.conn()));
            }},
           {"rows at once, one known",
            [&] {
              ASSERT_TRUE(info::AddInfos(
                  ctx, {{"2.1-b", 2, 200}, {"1.1-a", 1, 5}, {"3.1-c", 3, 3000}},
                  other));
            }},
           {"a row removed by UID",
            [&] {
              // No row has UID 999, so it must take nothing off the kept totals.
              ASSERT_FALSE(info::DelInfos(ctx, {uidOf("2.1-b"), 999}, other));
            }},
           {"a row removed by mid",
            [&] { ASSERT_FALSE(info::DelInfo(ctx, "1.1-a", index.conn())); }},
           {"a row added by a writer that keeps no usage",
            [&] {
              // The raw insert leaves info_usage alone. Raising info_version by hand is what marks
              // that row as outdated; without it the versions would still match and the 8 bytes
              // would be missed.
              index.Exec(
                  "insert into info(mid, time, size) values('8.1-h', 8, 8)");
              index.Exec("update info_version set version = version + 1");
            }},
           {"recounted",
            [&] { ASSERT_FALSE(sql::RecountUsage(ctx, index.conn())); }},
           // Recounted once, not summed at every reading.
           {"a row added by a writer that keeps no usage, reopened",
            [&] {
              index.Exec(
                  "insert into info(mid, time, size) values('9.1-i', 9, 9)");
              index.Exec("update info_version set version = version + 1");
              index.Reopen();
            }},
           {"a transaction rolled back",
            [&] {
              // SQLite cannot nest BEGIN, so AddInfo has to work inside this open savepoint.
              // "rollback to" undoes the changes but keeps the savepoint, and "release" then ends
              // it. The totals and the version must go back together with the row.
              index.Exec("savepoint s");
              ASSERT_TRUE(info::AddInfo(ctx, "4.1-d", 4, 40, index.conn()));
              index.Exec("rollback to s");
              index.Exec("release s");
            }},
           {"an index made before the row, reopened",
            [&] {
              ASSERT_TRUE(info::AddInfo(ctx, "5.1-e", 5, 50, index.conn()));
              // The table itself is gone here, unlike in the next step, which empties it. The
              // insert after it does not raise info_version, so the missing table alone has to
              // cause the recount.
              index.Exec("drop table info_usage");
              index.Exec(
                  "insert into info(mid, time, size) values('6.1-f', 6, 60)");
              index.Reopen();
            }},
           {"a lost row, then reopened",
            [&] {
              index.Exec("delete from info_usage");
              // Without the row, the rows are summed.
              EXPECT_EQ(sql::MboxUsage(ctx, index.conn()).value(), 3127);
              index.Reopen();
            }},
           {"rows added after the reopening",
            [&] { ASSERT_TRUE(info::AddInfo(ctx, "7.1-g", 7, 700, other)); }},
       }) {
    // An ASSERT that fails inside a change returns from its lambda only, so the checks below still
    // run for that step.
    c.change();
    // The sum over no rows is NULL in SQL, hence the coalesce.
    const int64_t sum = index.Int("select coalesce(sum(size), 0) from info");
    EXPECT_EQ(sql::MboxUsage(ctx, index.conn()).value(), sum) << c.step;
    EXPECT_EQ(sql::MboxUsage(ctx, other).value(), sum) << c.step;
    // The row is trusted, and right, unless a writer that keeps no usage
    // changed the rows since.
    const bool trusted =
        c.step != "a row added by a writer that keeps no usage";
    // The join gives a row only while both versions are equal. `trusted` depends on the exact text
    // of the step, so renaming that step means changing both places.
    EXPECT_EQ(index.Int("select count(*) from info_usage u, info_version v "
                        "where u.version = v.version"),
              trusted ? 1 : 0)
        << c.step;
    // In the untrusted step the kept row is still at 3000 bytes while the rows add up to 3008, so
    // its values are not compared.
    if (trusted) {
      EXPECT_EQ(index.Int("select bytes from info_usage"), sum) << c.step;
      EXPECT_EQ(index.Int("select messages from info_usage"),
                index.Int("select count(*) from info"))
          << c.step;
    }
  }
  // The rows c, h, i, e, f and g make 3827. The rows a and b were deleted, and d was rolled back.
  EXPECT_EQ(sql::MboxUsage(ctx, index.conn()).value(),
            3000 + 8 + 9 + 50 + 60 + 700);
  sql::Close(other);
}

TEST(GetInfoDBTest, IndexFilesAreOwnerOnly) {
  TestIndex index;
  // A write makes SQLite create the journal's companion files.
  ASSERT_TRUE(info::AddInfo(index.ctx(), "1.1-a", 1, 10, index.conn()));
  // The empty suffix is the database itself. SQLite gives the two companion files the mode of the
  // database, so the mode it is created with decides all three. They are looked at while the
  // connection is open, since the last close normally removes them.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    std::string path = index.dir() + "/vorn_info.sqlite3" + suffix;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

// A folder name is never read as URI syntax.
TEST(GetInfoDBTest, FolderNameWithUriCharacters) {
  // In an SQLite URI "?" starts the parameters, "#" the fragment and "%" an escape. Read that way,
  // the path would end after "a" and the file would land beside the folder, which the listing
  // below would show.
  TestIndex index("a?b#c%d");
  EXPECT_TRUE(fs::exists(index.dir() + "/vorn_info.sqlite3"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(index.root())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(beside, ElementsAre("a?b#c%d"));
}

// Openings that find no index at once each build one aside: one of them
// is put in place and every opening gets that one, with nothing left
// beside it.
TEST(GetInfoDBTest, FirstOpeningsAtOnceShareOneIndex) {
  TestIndex made;
  const std::string dir = made.root() + "/fresh";
  fs::create_directories(dir);
  constexpr int kOpenings = 8;
  // Each thread writes only its own element, so no lock is needed.
  std::vector<uint64_t> validity(kOpenings);
  {
    // The threads are joined at the end of this block, before the values are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kOpenings; ++i) {
      threads.emplace_back([&, i] {
        auto conn = GetInfoDB(made.ctx(), dir);
        // A failure here ends only this thread's function and leaves its element at 0, which the
        // checks after the block catch.
        ASSERT_TRUE(conn) << conn.error().Text();
        validity[i] = sql::UidValidity(made.ctx(), *conn).value_or(0);
        sql::Close(*conn);
      });
    }
  }
  // Without this check, eight failed openings would pass the next one, as all the values would be
  // equal zeros.
  EXPECT_NE(validity[0], 0u);
  EXPECT_THAT(validity, ::testing::Each(validity[0]));
  // Connections closing at once may each find another still open and leave
  // the log to the last; one more opening and closing alone removes it.
  auto last = GetInfoDB(made.ctx(), dir);
  ASSERT_TRUE(last) << last.error().Text();
  sql::Close(*last);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(files, ElementsAre("vorn_info.sqlite3"));
}

TEST(GetInfoDBTest, MissingDirectoryFails) {
  TestIndex index;
  // Creating is on by default here, yet it covers the index file only and not a missing folder
  // directory.
  auto conn = GetInfoDB(index.ctx(), index.root() + "/nowhere");
  EXPECT_FALSE(conn);
}

// An opening that may not make the index fails where there is none, and
// leaves no file behind: a folder being removed must stay removable.
TEST(GetInfoDBTest, OpeningsThatMakeNoIndexLeaveNoFile) {
  TestIndex made;
  const std::string dir = made.root() + "/bare";
  fs::create_directories(dir);
  const struct {
    const char* name;
    std::function<commerr::Result<sqlite3*>()> open;
  } openings[] = {
      {"GetInfoDB", [&] { return GetInfoDB(made.ctx(), dir, false); }},
      {"OpenInfoDB", [&] { return OpenInfoDB(made.ctx(), dir); }},
  };
  for (const auto& o : openings) {
    auto conn = o.open();
    ASSERT_FALSE(conn) << o.name;
    EXPECT_EQ(commerr::Errno(conn.error()), ENOENT) << conn.error().Text();
    // Looking at the whole directory also catches journal files and a half-built index under
    // another name.
    EXPECT_TRUE(fs::is_empty(dir)) << o.name;
  }
}

// Rows deleted after a compaction leave free pages that only a compaction
// gives back.
void LeaveFreePages(TestIndex& index) {
  // Each mid is padded to more than 200 characters, so the 500 rows take over 100 KB and deleting
  // them frees whole pages.
  index.Exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n "
      "where i < 500) insert into info(mid, time, size) "
      "select printf('%d.%0200d', i, i), i, i from n");
  index.Exec("delete from info");
  // Moves the log into the database file and empties it, so the tests start with the free pages in
  // the file itself.
  index.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Without free pages the compaction tests would prove nothing.
  ASSERT_GT(index.Int("PRAGMA freelist_count"), 0);
}

TEST(InfoVacuumTest, CompactsOnlyAfterTwelveHours) {
  // The time is passed in, so the limit can be tested to the second: an age of exactly 43200
  // seconds, twelve hours, is not yet due, and 43201 is.
  const int64_t now = 1'800'000'000;
  struct Case {
    int64_t last;
    bool compacts;
  } cases[] = {
      {now - 3600, false},
      {now - 43200, false},
      {now - 43201, true},
      {0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(now - c.last);
    // A new index for each case, because a compaction changes both the free pages and the stored
    // time.
    TestIndex index;
    LeaveFreePages(index);
    index.Exec("update system set vacuum_time = " + std::to_string(c.last));
    ASSERT_FALSE(sql::InfoVacuumAt(index.ctx(), now, index.conn()));
    EXPECT_EQ(index.Int("select vacuum_time from system"),
              c.compacts ? now : c.last);
    // Compared both ways: a compaction leaves no free page, and without one the free pages must
    // still be there.
    EXPECT_EQ(index.Int("PRAGMA freelist_count") == 0, c.compacts);
  }
}

TEST(InfoVacuumTest, OpeningCompactsWhenDue) {
  TestIndex index;
  LeaveFreePages(index);
  // One second after the epoch is long past due by the real clock, which the opening uses.
  index.Exec("update system set vacuum_time = 1");
  index.Reopen();
  EXPECT_EQ(index.Int("PRAGMA freelist_count"), 0);
  EXPECT_NEAR(index.Int("select vacuum_time from system"), std::time(nullptr),
              5);
}

// Opens the index of `dir` where no file may grow beyond 256 KiB, and
// writes what it found to standard error.
void OpenWithLittleRoom(const context::Context& ctx, const std::string& dir) {
  vorn::testing::JournalCapture journal;
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error to SQLite instead of ending the
  // process. The limit holds for the whole process, and an unprivileged one cannot raise its hard
  // limit again, so this must run in a child process.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = 256 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto conn = GetInfoDB(ctx, dir);
  if (!conn) {
    fprintf(stderr, "open failed: %s\n", conn.error().Text().c_str());
    // The summary line is then missing, so the caller's pattern does not match and the test fails
    // with this error text.
    return;
  }
  auto count = msg::MsgCount(ctx, *conn);
  auto last = sql::lastVacuumTime(ctx, *conn);
  bool logged = false;
  for (const auto& line : journal.lines()) {
    logged = logged || line.second.starts_with("[DEBUG] ");
  }
  // A failed read shows as -1, which cannot be taken for a real count or time.
  fprintf(stderr, "count=%d last=%d logged=%d\n",
          count ? static_cast<int>(*count) : -1,
          last ? static_cast<int>(*last) : -1, logged);
}

// With too little room to write, the compaction fails, and the folder still
// opens and reads; the failure is a debug line.
TEST(InfoVacuumDeathTest, FailingCompactionStillOpens) {
  // GoogleTest runs suites whose names end in DeathTest before the others, and so before the test
  // above that starts threads.
  TestIndex index;
  // Mids of over 500 characters in 2000 rows make about 1 MB, well beyond the 256 KiB that the
  // child may write to a file.
  index.Exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n "
      "where i < 2000) insert into info(mid, time, size) "
      "select printf('%d.%0500d', i, i), i, 1 from n");
  index.Exec("update system set vacuum_time = 1");
  index.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // An SQLite connection must not be carried over a fork, so it is closed before the child starts.
  index.Close();
  // The exit code is 0 in any case that reaches _exit, so the text decides: all rows are readable,
  // vacuum_time is still 1 because the compaction failed, and a debug line was written. _exit
  // skips destructors and exit handlers in the child.
  EXPECT_EXIT((OpenWithLittleRoom(index.ctx(), index.dir()), ::_exit(0)),
              ::testing::ExitedWithCode(0), "count=2000 last=1 logged=1");
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
