// The index database and the spool files: opening, adding, listing,
// retries, deletion, the duplicate map and compaction.
#include "plugin_smtpqueue_sqlitefiles/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/vornfuncs/add_to_queue.h"
#include "lib/vornsettings/settings.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/test_env.h"
#include "testing/files.h"
#include "testing/journal_capture.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::ModeOf;
using testutil::QueueEnv;

// Strips the trace from an error, so that a test can compare the bare message.
std::string Text(const commerr::Error& err) {
  return commerr::UnTrace(err).Text();
}

TEST(QueueStoreTest, OpenMakesPrivateFilesAndTablesInWalMode) {
  QueueEnv q;
  EXPECT_EQ(ModeOf(q.QueueDir() + "/meta"), 0700u);
  // The spool directory is checked only after an add, because opening creates just "meta".
  ASSERT_FALSE(q.Add("Subject: x\r\n\r\nbody\r\n", "a@example.com"));
  EXPECT_EQ(ModeOf(q.SpoolDir()), 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(q.DbPath() + suffix), 0600u) << suffix;
  }
  EXPECT_EQ(q.SqlInt("select count(*) from system"), 1);
  EXPECT_EQ(q.SqlInt("select count(*) from sqlite_master where type = 'table' "
                     "and name in ('queue', 'id_rcpt_map', 'system')"),
            3);
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(q.DbPath().c_str(), &conn), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, "pragma journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
               "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(conn);

  // A second opening keeps the one system row.
  ASSERT_FALSE(q.queue().Open(q.ctx()));
  EXPECT_EQ(q.SqlInt("select count(*) from system"), 1);
}

// A directory stored empty or relative (before the form refused it), or
// one that became a file, is refused at use: the journal names the
// setting, the error the form's field, and nothing goes to the working
// directory.
TEST(QueueStoreTest, AStoredDirectoryTheServerCannotUseIsRefused) {
  const struct {
    std::string stored;  // below the working directory when relative
    std::string line;
    std::string need;
  } cases[] = {
      {"", "holds no absolute directory (\"\")",
       "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {"queue", "holds no absolute directory (\"queue\")",
       "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {"/file", "holds a directory the server cannot use", "это не каталог"},
      {"/file/q", "/file/q\": a part of the path is not a directory)",
       "часть пути — не каталог"},
  };
  for (const auto& c : cases) {
    // Left unopened, so that the unusable directory is already stored when the first Open reads
    // the setting.
    QueueEnv q(/*open=*/false);
    const std::string key = structs::SMTPQueueDirKey(sdbPluginRoot());
    const std::string work = q.QueueDir();
    std::filesystem::create_directory(work);
    std::ofstream(q.env().dir() + "/file") << "x";
    // Values with a leading slash are placed below the test's own directory; the others stay empty
    // or relative. "/file/q" thus runs through the regular file made above.
    const std::string stored =
        c.stored.starts_with('/') ? q.env().dir() + c.stored : c.stored;
    ASSERT_FALSE(q.env().settings().SetString(q.ctx(), key, stored));
    auto cwd = std::filesystem::current_path();
    // The working directory is an empty one during the call, so anything created from a relative
    // path would show up in it.
    std::filesystem::current_path(work);
    testing::JournalCapture journal;
    commerr::Error err = q.queue().Open(q.ctx());
    // Put back before the first assertion: the working directory belongs to the whole process, and
    // a failing ASSERT returns at once.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(err) << stored;
    EXPECT_EQ(commerr::RefusalText(err),
              "Поле «Root directory path of smtp queue files»: " + c.need);
    EXPECT_TRUE(std::filesystem::is_empty(work)) << stored;
    ASSERT_FALSE(journal.lines().empty());
    EXPECT_THAT(journal.lines().front().second,
                ::testing::HasSubstr("[System error] setting " + key + " "));
    EXPECT_THAT(journal.lines().front().second, ::testing::HasSubstr(c.line));
  }
}

TEST(QueueStoreTest, AddRefusesMissingOrMistypedArgumentsAndLeavesNoFile) {
  QueueEnv q;
  vorntypes::QueueMessage msg{
      .ReaderWriter = helpers::NewBytesReaderWriter(q.ctx(), "x"), .ID = "m"};
  // The accepted type is a pointer to const. The case that passes the same message by value shows
  // that the type is checked, not only the key.
  const vorntypes::QueueMessage* ptr = &msg;
  std::string header = "Received: x\r\n";
  struct Case {
    const char* name;
    vorntypes::Params params;
  };
  const Case cases[] = {
      {"no message", {{"rcpt", std::string("a@x")}, {"header", header}}},
      {"message by value",
       {{"rcpt", std::string("a@x")}, {"header", header}, {"message", msg}}},
      {"null message",
       {{"rcpt", std::string("a@x")},
        {"header", header},
        {"message", static_cast<const vorntypes::QueueMessage*>(nullptr)}}},
      {"no rcpt", {{"header", header}, {"message", ptr}}},
      {"header of another type",
       {{"rcpt", std::string("a@x")}, {"header", 5}, {"message", ptr}}},
  };
  // Each case spoils a single argument and keeps the others usable, so the refusal can only come
  // from that one.
  for (const Case& c : cases) {
    auto added = q.queue().Do(q.ctx(), "add_message_for_rcpt", c.params);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(Text(added.error()), "invalid argument") << c.name;
  }
  // The refusal must come before anything is stored: neither a file nor a row is left behind.
  EXPECT_TRUE(q.SpoolFiles().empty());
  EXPECT_EQ(q.SqlInt("select count(*) from queue"), 0);
}

// The message as AddToQueue hands it over: two recipients, two zones, the
// reader left at its end by the receiver.
TEST(QueueStoreTest, AddToQueueWritesOneSpoolFilePerRecipient) {
  QueueEnv q;
  // The deleter does nothing because the queue belongs to `q`; the shared pointer only lends it.
  // The last line of the test takes it back before `q` is destroyed.
  q.env().values().SetQueue(
      std::shared_ptr<vorntypes::SmtpQueuePlugin>(&q.queue(), [](auto*) {}));
  const char kBody[] =
      "From: a@example.com\r\nSubject: hi\r\n\r\nline 1\r\n\xff\0 bin\r\n";
  // The length is given because the body holds a zero byte, at which a plain C string conversion
  // would stop.
  const std::string body(kBody, sizeof(kBody) - 1);
  auto rw = helpers::NewBytesReaderWriter(q.ctx(), body);
  // If the reader were not rewound before each copy, the stored files would lack the body.
  ASSERT_TRUE(rw->Seek(0, vorntypes::kSeekEnd));
  vorntypes::QueueMessage msg{
      .ReaderWriter = rw,
      .IP = "192.0.2.7",
      .Helo = "mx.example",
      .SenderEmail = "a@example.com",
      .Recipients = {"one@example.com", "two@example.com"},
      .TLS = false,
      .ID = "0123456789abcdef0123456789abcdef@vorn.example",
      .ListedAt = {"a.example", "b.example"}};
  ASSERT_FALSE(vornfuncs::AddToQueue(q.ctx(), msg));

  auto items = q.queue().GetQueueItems(q.ctx());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  // A set sorts the recipients, so the final check does not depend on the order of the rows.
  std::set<std::string> rcpts;
  for (const auto& item : *items) {
    EXPECT_EQ(item.MessageId, msg.ID);
    EXPECT_EQ(item.Helo, "mx.example");
    EXPECT_EQ(item.Ip, "192.0.2.7");
    EXPECT_FALSE(item.Tls);
    EXPECT_EQ(item.RetryCount, 0);
    EXPECT_EQ(item.SenderEmail, "a@example.com");
    // A few seconds of tolerance, as the stored time is taken a little earlier than the one it is
    // compared with.
    EXPECT_NEAR(item.RecvTimestamp, tools::UnixNow(), 5);
    // An item that has not been tried yet carries its receive time as the last try time.
    EXPECT_EQ(item.LastTryTimestamp, item.RecvTimestamp);
    EXPECT_THAT(item.QId, ::testing::MatchesRegex("[0-9a-f]{32}"));
    rcpts.insert(item.RcptEmail);

    auto stored = q.queue().GetQueueItemReaderWriter(q.ctx(), item.QId);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(ModeOf((*stored)->Name()), 0600u);
    auto text = (*stored)->ReadAll();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Received: from [192.0.2.7]")) << *text;
    // Each recipient's file has a trace header of its own, which names that recipient.
    EXPECT_THAT(*text, HasSubstr("for " + item.RcptEmail + ";"));
    std::string tail = "X-Blacklisted-At: a.example, b.example\r\n" + body;
    ASSERT_GE(text->size(), tail.size());
    EXPECT_EQ(text->substr(text->size() - tail.size()), tail);
    // The first occurrence is where the tail begins, so the line stands directly before the
    // original message and nowhere earlier.
    EXPECT_EQ(text->find("X-Blacklisted-At"), text->size() - tail.size());
  }
  EXPECT_THAT(rcpts, ElementsAre("one@example.com", "two@example.com"));
  EXPECT_EQ(q.SpoolFiles().size(), 2u);
  q.env().values().SetQueue(nullptr);
}

TEST(QueueStoreTest, NoBlacklistLineWithoutZones) {
  QueueEnv q;
  ASSERT_FALSE(q.Add("Subject: s\r\n\r\nb", "a@example.com"));
  auto items = q.queue().GetQueueItems(q.ctx());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_TRUE(items->at(0).Tls);
  auto stored = q.queue().GetQueueItemReaderWriter(q.ctx(), items->at(0).QId);
  ASSERT_TRUE(stored);
  // Exact equality: nothing is put between the given header and the message when no zone lists the
  // sender.
  EXPECT_EQ(*(*stored)->ReadAll(), "Received: test\r\nSubject: s\r\n\r\nb");
}

TEST(QueueStoreTest, FailedInsertRemovesItsSpoolFile) {
  QueueEnv q;
  // The trigger makes just the insert fail while the spool directory stays writable, which singles
  // out the cleanup after a failed insert.
  q.Sql(
      "create trigger refuse before insert on queue begin "
      "select raise(abort, 'refused'); end");
  commerr::Error err = q.Add("x", "a@example.com");
  ASSERT_TRUE(err);
  EXPECT_EQ(Text(err), "add failed");
  EXPECT_TRUE(q.SpoolFiles().empty());
}

TEST(QueueStoreTest, UnwritableSpoolDirectoryFailsWithAddFailed) {
  QueueEnv q;
  std::filesystem::create_directories(q.QueueDir());
  // A file where the spool directory belongs.
  { std::ofstream(q.SpoolDir()) << "x"; }
  commerr::Error err = q.Add("x", "a@example.com");
  // The caller sees the same text as for a failed insert.
  EXPECT_EQ(Text(err), "add failed");
  EXPECT_EQ(q.SqlInt("select count(*) from queue"), 0);
}

TEST(QueueStoreTest, RetryUpdateAndDeletion) {
  QueueEnv q;
  ASSERT_FALSE(q.Add("a", "a@example.com"));
  ASSERT_FALSE(q.Add("b", "b@example.com"));
  auto items = *q.queue().GetQueueItems(q.ctx());
  ASSERT_EQ(items.size(), 2u);
  // The checks by index below rely on the list coming back in the same order after an update.
  const std::string first = items[0].QId, second = items[1].QId;

  ASSERT_FALSE(q.queue().UpdateQueueRetry(q.ctx(), first, 3, 1700000000));
  // An unknown id is accepted, and the checks below show that the second item is untouched.
  ASSERT_FALSE(q.queue().UpdateQueueRetry(q.ctx(), "nope", 9, 1));
  items = *q.queue().GetQueueItems(q.ctx());
  EXPECT_EQ(items[0].RetryCount, 3);
  EXPECT_EQ(items[0].LastTryTimestamp, 1700000000);
  EXPECT_EQ(items[1].RetryCount, 0);

  // Unknown id: success, nothing removed.
  EXPECT_FALSE(q.queue().DeleteQueueItem(q.ctx(), "nope"));
  EXPECT_EQ(q.SpoolFiles().size(), 2u);

  ASSERT_FALSE(q.queue().DeleteQueueItem(q.ctx(), first));
  EXPECT_EQ(q.SpoolFiles().size(), 1u);

  // A row whose spool file is already gone: the row goes, and the item is
  // gone as asked.
  for (const auto& name : q.SpoolFiles()) {
    // Only the second item's file is left at this point, so this takes the file from under its
    // row.
    std::filesystem::remove(q.SpoolDir() + "/" + name);
  }
  commerr::Error err = q.queue().DeleteQueueItem(q.ctx(), second);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(q.queue().GetQueueItems(q.ctx())->empty());

  // A spool file that cannot be removed: the row goes, the error is
  // reported.
  ASSERT_FALSE(q.Add("c", "c@example.com"));
  for (const auto& name : q.SpoolFiles()) {
    std::filesystem::remove(q.SpoolDir() + "/" + name);
    // A non-empty directory in place of the file cannot be unlinked, whatever the rights of the
    // user running the test.
    std::filesystem::create_directories(q.SpoolDir() + "/" + name + "/x");
  }
  items = *q.queue().GetQueueItems(q.ctx());
  ASSERT_EQ(items.size(), 1u);
  err = q.queue().DeleteQueueItem(q.ctx(), items[0].QId);
  ASSERT_TRUE(err);
  // The system error code has to survive the traces added on the way up.
  EXPECT_EQ(commerr::Errno(err), EISDIR) << err.Text();
  EXPECT_TRUE(q.queue().GetQueueItems(q.ctx())->empty());
}

// The one removal of spool files behind deleting, dropping and clearing
// items: a file already gone counts as removed, and a file that cannot be
// removed (a non-empty directory here) stops none of the others.
TEST(QueueStoreTest, RemoveFilesGoesOnPastFailuresAndReportsThem) {
  struct Case {
    std::vector<std::string> files, stuck;
    std::vector<std::string> names;
    std::string error;  // part of the error's text; "" for none
  } cases[] = {
      {{"a", "b"}, {}, {"a", "gone", "", "b"}, ""},
      {{"a", "c"}, {"x"}, {"a", "x", "c"}, "remove "},
      {{"a"}, {"x", "y"}, {"x", "a", "y"}, "2 files not removed"},
  };
  // The stuck names stand before or between removable ones, so a loop that stopped at the first
  // failure would leave files behind. With two stuck names the error gives their number and not a
  // single path.
  for (const Case& c : cases) {
    QueueEnv q;
    const std::string dir = q.SpoolDir();
    std::filesystem::create_directories(dir);
    for (const auto& f : c.files) std::ofstream(dir + "/" + f) << "m";
    for (const auto& f : c.stuck) {
      std::filesystem::create_directories(dir + "/" + f + "/in");
    }
    // The list may also hold a name without a file and an empty name; the first case expects
    // neither to be an error.
    commerr::Error err = structs::RemoveFiles(dir, c.names);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
      EXPECT_EQ(commerr::Errno(err), EISDIR) << err.Text();
    }
    for (const auto& f : c.files) {
      EXPECT_FALSE(std::filesystem::exists(dir + "/" + f)) << f;
    }
    for (const auto& f : c.stuck) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/" + f)) << f;
    }
  }
}

TEST(QueueStoreTest, ItemReaderFailsWithoutCreatingAMissingFile) {
  QueueEnv q;
  ASSERT_FALSE(q.Add("a", "a@example.com"));
  auto items = *q.queue().GetQueueItems(q.ctx());
  for (const auto& name : q.SpoolFiles()) {
    std::filesystem::remove(q.SpoolDir() + "/" + name);
  }
  // Two ways to have no file: a row whose file was removed, and an id without a row.
  for (const std::string& qid : {items[0].QId, std::string("unknown")}) {
    auto rw = q.queue().GetQueueItemReaderWriter(q.ctx(), qid);
    EXPECT_FALSE(rw) << qid;
  }
  // Opening for reading must not leave a new empty file, which would later pass for a message.
  EXPECT_TRUE(q.SpoolFiles().empty());
}

TEST(QueueStoreTest, SeenPairsMatchRecipientInAnyCaseAndExpireAfterSevenDays) {
  QueueEnv q;
  auto& queue = q.queue();
  const int64_t now = tools::UnixNow();
  // A fixed clock makes the age exact; with the real one, a second passing in mid-test could turn
  // the kept case into an expired one.
  queue.Handle()->SetClock([now] { return now; });

  // The recipients differ only in case, so the second call finds the pair present and the count
  // stays at 1.
  ASSERT_FALSE(queue.MarkAsSeen(q.ctx(), "<Mid@x>", "Bob@Example.COM"));
  ASSERT_FALSE(queue.MarkAsSeen(q.ctx(), "<Mid@x>", "bob@example.com"));
  EXPECT_EQ(q.SqlInt("select count(*) from id_rcpt_map"), 1);
  EXPECT_TRUE(*queue.IsSeen(q.ctx(), "<Mid@x>", "BOB@example.com"));
  // Only the recipient ignores case; a message ID in other letters is another message.
  EXPECT_FALSE(*queue.IsSeen(q.ctx(), "<mid@x>", "bob@example.com"));
  EXPECT_FALSE(*queue.IsSeen(q.ctx(), "<Mid@x>", "eve@example.com"));

  struct Case {
    int64_t age;
    bool kept;
  };
  for (const Case& c : {Case{604800, true}, Case{604801, false}}) {
    // Moves the row's time back directly. At 604800 seconds it equals the purge's limit and is
    // kept; at 604801 it lies one second below and is deleted.
    q.Sql("update id_rcpt_map set time = " + std::to_string(now - c.age));
    // The checks keep an expired pair; reading the item list, as each
    // queue pass does first, drops it.
    EXPECT_TRUE(*queue.IsSeen(q.ctx(), "<Mid@x>", "bob@example.com"));
    ASSERT_TRUE(queue.GetQueueItems(q.ctx()));
    EXPECT_EQ(*queue.IsSeen(q.ctx(), "<Mid@x>", "bob@example.com"), c.kept)
        << c.age;
    EXPECT_EQ(q.SqlInt("select count(*) from id_rcpt_map"), c.kept ? 1 : 0);
  }
}

TEST(QueueStoreTest, CompactionRunsOnlyWhenMoreThanTwelveHoursOld) {
  QueueEnv q;
  const int64_t now = tools::UnixNow();
  struct Case {
    int64_t age;
    bool compacted;
  };
  for (const Case& c : {Case{43200, false}, Case{43201, true}}) {
    const int64_t stored = now - c.age;
    q.Sql("update system set vacuum_time = " + std::to_string(stored));
    // A handle reads the time when it first needs it.
    ASSERT_FALSE(q.queue().Open(q.ctx()));
    q.queue().Handle()->SetClock([now] { return now; });
    ASSERT_TRUE(q.queue().GetQueueItems(q.ctx()));
    // The stored time shows whether the compaction ran: it moves to the clock's value, or stays as
    // the test wrote it.
    EXPECT_EQ(q.SqlInt("select vacuum_time from system"),
              c.compacted ? now : stored)
        << c.age;
  }
}

// The handle remembers when the next compaction is due: once it has read
// the time, the next operations do not read it again before then, and at
// that time it compacts.
TEST(QueueStoreTest, CompactionIsDueTwelveHoursAfterTheTimeTheHandleRead) {
  QueueEnv q;
  int64_t now = tools::UnixNow();
  // Captured by reference, so that changing `now` later moves the handle's clock.
  q.queue().Handle()->SetClock([&now] { return now; });
  q.Sql("update system set vacuum_time = " + std::to_string(now));
  // This call reads the stored time, finds nothing due and remembers now + 43200 as the limit.
  ASSERT_TRUE(q.queue().GetQueueItems(q.ctx()));
  std::vector<std::string> statements;
  // From here each statement started on the handle's writing connection is recorded. Hold keeps
  // other work off the connection while the hook is set.
  ASSERT_FALSE(q.queue().Handle()->Hold([&](sqlite3* conn) {
    sqlite3_trace_v2(
        conn, SQLITE_TRACE_STMT,
        [](unsigned, void* texts, void*, void* sql) {
          static_cast<std::vector<std::string>*>(texts)->emplace_back(
              static_cast<const char*>(sql));
          return 0;
        },
        &statements);
    return commerr::Error();
  }));
  // Exactly at the remembered limit: not due yet, and answered from memory, so no statement may
  // mention the time column.
  now += 43200;
  ASSERT_TRUE(q.queue().IsSeen(q.ctx(), "<Mid@x>", "bob@example.com"));
  EXPECT_THAT(statements, Not(Contains(HasSubstr("vacuum_time"))));
  // One second past the limit the handle reads the time again, compacts and stores the new time.
  now += 1;
  ASSERT_TRUE(q.queue().IsSeen(q.ctx(), "<Mid@x>", "bob@example.com"));
  EXPECT_EQ(q.SqlInt("select vacuum_time from system"), now);
}

TEST(QueueStoreTest, FailingCompactionAndPurgeAreDebugLinesOnly) {
  QueueEnv q;
  testing::JournalCapture journal;
  // Without its row the compaction finds no last time, and without the time column the purge's
  // delete cannot be prepared. Both then fail at each attempt.
  q.Sql(
      "delete from system; drop table id_rcpt_map; "
      "create table id_rcpt_map(id text, rcpt text)");
  EXPECT_FALSE(q.Add("a", "a@example.com"));
  // The purge fails (no time column); the list and the check still answer.
  EXPECT_EQ(q.queue().GetQueueItems(q.ctx())->size(), 1u);
  auto seen = q.queue().IsSeen(q.ctx(), "m", "a@example.com");
  ASSERT_TRUE(seen) << seen.error().Text();
  EXPECT_FALSE(*seen);
  int debug = 0;
  for (const auto& [prio, line] : journal.lines()) {
    if (line.starts_with("[DEBUG]")) ++debug;
  }
  // A lower bound, so that further debug lines do not break the test.
  EXPECT_GE(debug, 3);
}

// Another handle holding the write lock (as a console operation does) makes
// the plugin wait, not fail.
TEST(QueueStoreTest, AddWaitsForAnotherHandlesWriteLock) {
  QueueEnv q;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(q.DbPath().c_str(), &other), SQLITE_OK);
  // "immediate" takes the write lock at once; a plain "begin" would wait for the first write and
  // block nobody.
  ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr),
            SQLITE_OK);
  commerr::Error err;
  std::thread writer([&] { err = q.Add("a", "a@example.com"); });
  // Gives the writer time to run into the lock, and stays far below the 30000 ms it is ready to
  // wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // `err` is written by the other thread, so it may be read only after the join.
  writer.join();
  sqlite3_close(other);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(q.queue().GetQueueItems(q.ctx())->size(), 1u);
}

TEST(QueueStoreTest, ConcurrentWritersEachGetTheirRowAndFile) {
  QueueEnv q;
  constexpr int kWriters = 8, kEach = 5;
  std::vector<std::thread> writers;
  // Counted from several threads, hence atomic. The assertions are left to the main thread.
  std::atomic<int> failures = 0;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each message an ID of its own, such as "3.2" for the third message of writer 3,
        // which also goes into its body.
        std::string id = std::to_string(w) + "." + std::to_string(i);
        if (q.Add("body " + id, "r@example.com", {}, id)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  auto items = *q.queue().GetQueueItems(q.ctx());
  // 8 writers with 5 messages each: 40 rows, none lost or merged.
  ASSERT_EQ(items.size(), size_t{kWriters * kEach});
  for (const auto& item : items) {
    auto rw = q.queue().GetQueueItemReaderWriter(q.ctx(), item.QId);
    ASSERT_TRUE(rw);
    // The body repeats the row's message ID, so a row pointing to another writer's file would be
    // noticed.
    EXPECT_EQ(*(*rw)->ReadAll(), "Received: test\r\nbody " + item.MessageId);
  }
}

TEST(QueueStoreTest, CloseLeavesNoJournalFiles) {
  QueueEnv q;
  ASSERT_FALSE(q.Add("a", "a@example.com"));
  // Makes sure the journal was there, so that its absence below is the work of Close.
  ASSERT_TRUE(std::filesystem::exists(q.DbPath() + "-wal"));
  ASSERT_FALSE(q.queue().Close(q.ctx()));
  // SQLite removes these files when the last connection closes, so this also shows that neither
  // the writing nor the reading connection is left open.
  EXPECT_FALSE(std::filesystem::exists(q.DbPath() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(q.DbPath() + "-shm"));
  // Closed: operations fail instead of touching a closed connection.
  EXPECT_FALSE(q.queue().GetQueueItems(q.ctx()));
  // Closing a second time is a success.
  EXPECT_FALSE(q.queue().Close(q.ctx()));
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles
