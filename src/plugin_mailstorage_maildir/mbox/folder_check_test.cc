#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <tuple>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/dir_changes.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/left_alone.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// (UID, MID, the file's letters) of every message, in sequence order.
using Msg = std::tuple<uint64_t, std::string, std::string>;

std::vector<Msg> Messages(const context::Context& ctx, folder& f) {
  std::vector<Msg> out;
  auto iter = newInfoIter(ctx, "1:*", f, false);
  EXPECT_TRUE(iter) << iter.error().Text();
  while (iter && (*iter)->Next()) {
    const auto& rec = (*iter)->Val();
    std::string name = fs::path(rec.Params.at("path")).filename().string();
    size_t comma = name.find(',');
    out.emplace_back(rec.Uid, rec.Mid,
                     comma == std::string::npos ? "" : name.substr(comma + 1));
  }
  return out;
}

class FolderCheckTest : public FolderFixture {
 protected:
  void TearDown() override { internal::WatchNothing(false); }
  // Dates cur/ and new/ of `dir` back, as a folder looks that nothing
  // changed for a while: its check may then keep what it read.
  static void Settle(const std::string& dir) {
    struct timeval old[2] = {{1000, 0}, {1000, 0}};
    for (const char* sub : {"/cur", "/new"}) {
      ASSERT_EQ(::utimes((dir + sub).c_str(), old), 0);
    }
  }
  // A folder of three messages that nothing changed for a while, open.
  std::shared_ptr<folder> OpenSettled(const std::string& dir) {
    for (int m = 1; m <= 3; ++m) PutFile(dir + "/cur", Mid(m) + ":2,");
    fs::create_directories(dir + "/new");
    Settle(dir);
    return Open(dir);
  }
  int64_t Rows(folder& f) {
    return static_cast<int64_t>(msg::MsgCount(ctx(), f.conn()).value_or(99));
  }
};

// Three stored messages, then what other programs (or a crash) did to the
// files; the next check of the open folder shows the files as they are.
TEST_F(FolderCheckTest, FilesAreTheTruthAtTheNextCheck) {
  const std::string two = Mid(2) + ":2,S";
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> change;
    std::vector<Msg> want;
  };
  const Case cases[] = {
      {"nothing",
       [](const std::string&) {},
       {{1, Mid(1), ""}, {2, Mid(2), "S"}, {3, Mid(3), "F"}}},
      // New UIDs above UIDNEXT in name order, over both directories.
      {"files placed in cur/ and new/",
       [](const std::string& dir) {
         PutFile(dir + "/new", Mid(6));
         PutFile(dir + "/cur", Mid(5) + ":2,S");
         PutFile(dir + "/new", Mid(4) + ":2,");
       },
       {{1, Mid(1), ""},
        {2, Mid(2), "S"},
        {3, Mid(3), "F"},
        {4, Mid(4), ""},
        {5, Mid(5), "S"},
        {6, Mid(6), ""}}},
      {"a file removed",
       [&](const std::string& dir) { fs::remove(dir + "/cur/" + two); },
       {{1, Mid(1), ""}, {3, Mid(3), "F"}}},
      // A flag change by another program is neither a loss nor a message.
      {"a file renamed",
       [&](const std::string& dir) {
         fs::rename(dir + "/cur/" + two, dir + "/cur/" + Mid(2) + ":2,RS");
       },
       {{1, Mid(1), ""}, {2, Mid(2), "RS"}, {3, Mid(3), "F"}}},
      {"a row without its file, a file without its row",
       [](const std::string& dir) {
         fs::remove(dir + "/cur/" + Mid(3) + ":2,F");
         PutFile(dir + "/cur", Mid(7) + ":2,T");
       },
       {{1, Mid(1), ""}, {2, Mid(2), "S"}, {4, Mid(7), "T"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root_ + "/" + std::to_string(++n);
    PutFile(dir + "/cur", Mid(1) + ":2,");
    PutFile(dir + "/cur", two);
    PutFile(dir + "/cur", Mid(3) + ":2,F");
    auto f = Open(dir);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->GetCurrentMsgCount().value_or(0), 3u);
    c.change(dir);
    ASSERT_FALSE(f->Reconcile());
    EXPECT_EQ(Messages(ctx(), *f), c.want);
    EXPECT_EQ(Rows(*f), static_cast<int64_t>(c.want.size()));
    EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), c.want.size());
    EXPECT_TRUE(fs::is_empty(dir + "/new"));
  }
}

TEST_F(FolderCheckTest, FirstOpeningIndexesCurAndNewTogether) {
  const std::string dir = root_ + "/f";
  PutFile(dir + "/cur", Mid(1) + ":2,S");
  PutFile(dir + "/new", Mid(2));
  PutFile(dir + "/cur", Mid(3) + ":2,");
  // Another program's name, without a time: the file's time stands in.
  PutFile(dir + "/cur", "other.host:2,S", 1234567);
  auto f = Open(dir);
  ASSERT_TRUE(f);
  EXPECT_EQ(Messages(ctx(), *f), (std::vector<Msg>{{1, Mid(1), "S"},
                                                   {2, Mid(2), ""},
                                                   {3, Mid(3), ""},
                                                   {4, "other.host", "S"}}));
  EXPECT_EQ(f->GetUnseenCount().value_or(0), 2u);
  auto iter = newInfoIter(ctx(), "4", *f, false);
  ASSERT_TRUE(iter && (*iter)->Next());
  EXPECT_EQ((*iter)->Val().Date, 1234567);
  auto date = f->GetMsgTime((*iter)->Val());
  ASSERT_TRUE(date) << date.error().Text();
  EXPECT_EQ(date->time_since_epoch(), std::chrono::seconds(1234567));
}

TEST_F(FolderCheckTest, UnchangedFolderReadsNoDirectory) {
  const std::string dir = root_ + "/f";
  auto f = OpenSettled(dir);
  ASSERT_TRUE(f);
  const uint64_t reads = DirReads();
  // The check between commands, the counters and a walk; then a second
  // session opening the folder.
  ASSERT_FALSE(f->Reconcile());
  EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), 3u);
  EXPECT_EQ(f->GetFirstUnseenNum().value_or(0), 1u);
  EXPECT_EQ(Messages(ctx(), *f).size(), 3u);
  auto other = Open(dir);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->GetCurrentMsgCount().value_or(0), 3u);
  EXPECT_EQ(DirReads(), reads);

  // A new row of another session, with its file: both objects see it, as
  // the log of cur/ tells the file, without a read of the folder.
  PutFile(dir + "/cur", Mid(4) + ":2,");
  ASSERT_TRUE(info::AddInfo(ctx(), Mid(4), 1, 1, other->conn()));
  Settle(dir);
  EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), 4u);
  EXPECT_EQ(other->GetCurrentMsgCount().value_or(0), 4u);
  EXPECT_EQ(DirReads(), reads);
}

// A folder opened only to be stored into reads no directory, however much
// its directories changed; the next reader's check finds the stored
// messages and a file another program placed meanwhile.
TEST_F(FolderCheckTest, StoringReadsNoDirectoryAndTheNextCheckSeesAll) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  const std::string dir = inbox_ + "/.Archive";
  PutFile(dir + "/new", Mid(1));
  const uint64_t reads = DirReads();
  const std::string text = "Subject: s\r\n\r\nbody\r\n";
  for (int i = 0; i < 3; ++i) {
    auto target = inbox->GetFolderToStore("Archive");
    ASSERT_TRUE(target) << target.error().Text();
    auto rw = (*target)->GetReaderWriterForNewMessage();
    ASSERT_TRUE(rw) << rw.error().Text();
    ASSERT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
    auto mid = (*target)->AddMsg(*rw, std::chrono::system_clock::now());
    ASSERT_TRUE(mid) << mid.error().Text();
    EXPECT_TRUE((*target)->MsgUid(*mid));
    ASSERT_FALSE((*rw)->Close());
    ASSERT_FALSE((*target)->Close());
  }
  EXPECT_EQ(DirReads(), reads);
  auto reader = inbox->GetFolder("Archive");
  ASSERT_TRUE(reader) << reader.error().Text();
  EXPECT_EQ((*reader)->GetCurrentMsgCount().value_or(0), 4u);
  EXPECT_TRUE(fs::is_empty(dir + "/new"));
  ASSERT_FALSE((*reader)->Close());
}

// A folder of mail copied in that no client has opened has no index: its
// usage is the sum of its files, listed once, after which a file put in or
// taken out by hand counts at the next read, which looks at the names the
// directory's log tells alone. Without a log the directories' times tell:
// changed ones are listed again, and only the files that came are looked
// at. Times the clock has not left behind yet may hide a change made in
// the same tick: under them the directories are listed again, but no file
// counted before is looked at again.
TEST_F(FolderCheckTest, UsageOfAFolderWithoutIndexCountsWhatChanged) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  auto put = [](const std::string& sub, const std::string& name, size_t size) {
    fs::create_directories(sub);
    std::ofstream(sub + "/" + name) << std::string(size, 'x');
  };
  auto date = [](const std::string& folder_dir, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    for (const char* sub : {"/cur", "/new"}) {
      ASSERT_EQ(::utimes((folder_dir + sub).c_str(), times), 0);
    }
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log");
    internal::WatchNothing(!watched);
    const std::string name = watched ? "Imported" : "Copied";
    const std::string dir = inbox_ + "/." + name;
    auto usage = [&] {
      auto bytes = inbox->FolderUsage(name);
      EXPECT_TRUE(bytes) << bytes.error().Text();
      return bytes.value_or(-1);
    };
    // The directories' listings, and the files looked at, by a read.
    auto expectRead = [&](int64_t want, bool lists, uint64_t looked) {
      const uint64_t reads = DirReads();
      const uint64_t looks = internal::FileLooks();
      EXPECT_EQ(usage(), want);
      EXPECT_EQ(DirReads() > reads, lists);
      EXPECT_EQ(internal::FileLooks() - looks, looked);
    };
    put(dir + "/cur", "1.a:2,S", 1000);
    put(dir + "/cur", "2.b:2,", 2000);
    put(dir + "/new", "3.c", 400);
    date(dir, std::time(nullptr) + 60);
    expectRead(3400, true, 3);
    expectRead(3400, !watched, 0);
    // Once the times are old, a read lists nothing.
    time_t settled = 1000;
    auto keptOnceSettled = [&](int64_t want) {
      date(dir, ++settled);
      EXPECT_EQ(usage(), want);
      expectRead(want, false, 0);
    };
    keptOnceSettled(3400);

    // Each figure with a log, then without.
    struct Case {
      const char* name;
      std::function<void()> change;
      int64_t want[2];
      bool lists;         // with a log; without one every change lists
      uint64_t looks[2];  // files looked at
    };
    const Case cases[] = {
        {"a file put into cur/",
         [&] { put(dir + "/cur", "4.d:2,", 50); },
         {3450, 3450},
         false,
         {1, 1}},
        {"a file put into new/",
         [&] { put(dir + "/new", "5.e", 6); },
         {3456, 3456},
         false,
         {1, 1}},
        {"a file taken out of cur/",
         [&] { fs::remove(dir + "/cur/2.b:2,"); },
         {1456, 1456},
         false,
         {1, 0}},
        // The listing finds the name it counted, with the size it had.
        {"a file written anew under its name",
         [&] {
           fs::remove(dir + "/cur/4.d:2,");
           put(dir + "/cur", "4.d:2,", 80);
         },
         {1486, 1456},
         false,
         {1, 0}},
        // Directories of the same times, but not the same ones.
        {"another folder put in its place",
         [&] {
           const std::string other = inbox_ + "/.Other" + name;
           put(other + "/cur", "6.f:2,", 70);
           fs::create_directories(other + "/new");
           date(other, settled);
           fs::rename(dir, inbox_ + "/.Away" + name);
           fs::rename(other, dir);
         },
         {70, 70},
         true,
         {1, 1}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.change();
      const int way = watched ? 0 : 1;
      expectRead(c.want[way], c.lists || !watched, c.looks[way]);
      keptOnceSettled(c.want[way]);
    }
    // Nothing was made: the folder's first opening by a client indexes it.
    EXPECT_FALSE(fs::exists(dir + "/vorn_info.sqlite3"));
  }
}

// Files another program puts into new/ of an indexed folder count at the
// next usage read, which takes them in as a store does: it reads new/
// alone, however big cur/ is, and the folder's next reader finds them with
// their rows. A file put into cur/ beside them, or taken out, costs no
// listing of cur/ either.
TEST_F(FolderCheckTest, FilesPutIntoAnIndexedFolderAreTakenInAlone) {
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  const std::string dir = inbox_ + "/.Migrated";
  {
    auto made = OpenSettled(dir);
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->Close());
  }
  auto usage = [&] {
    auto bytes = inbox->FolderUsage("Migrated");
    EXPECT_TRUE(bytes) << bytes.error().Text();
    return bytes.value_or(-1);
  };
  auto fileBytes = [&](const std::string& name) {
    return static_cast<int64_t>(
        ("Subject: " + name + "\r\n\r\nbody\r\n").size());
  };
  int64_t want = usage();
  int messages = 3;
  struct Case {
    const char* name;
    std::function<int64_t()> change;  // answers the bytes it added
    int files;                        // it added
    uint64_t listings;                // of new/; cur/ is never listed
  };
  const Case cases[] = {
      {"a file put into new/",
       [&] {
         PutFile(dir + "/new", Mid(4));
         return fileBytes(Mid(4));
       },
       1, 1},
      {"two more",
       [&] {
         PutFile(dir + "/new", Mid(5));
         PutFile(dir + "/new", Mid(6) + ":2,S");
         return fileBytes(Mid(5)) + fileBytes(Mid(6) + ":2,S");
       },
       2, 1},
      {"one into new/, one into cur/",
       [&] {
         PutFile(dir + "/new", Mid(7));
         PutFile(dir + "/cur", Mid(8) + ":2,");
         return fileBytes(Mid(7)) + fileBytes(Mid(8) + ":2,");
       },
       2, 1},
      {"one taken out of cur/",
       [&] {
         const std::string name = Mid(1) + ":2,";
         const int64_t bytes = fileBytes(name);
         fs::remove(dir + "/cur/" + name);
         return -bytes;
       },
       -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    want += c.change();
    messages += c.files;
    const uint64_t reads = DirReads();
    EXPECT_EQ(usage(), want);
    EXPECT_EQ(DirReads() - reads, c.listings);
    EXPECT_TRUE(fs::is_empty(dir + "/new"));
    auto reader = inbox->GetFolder("Migrated");
    ASSERT_TRUE(reader) << reader.error().Text();
    EXPECT_EQ((*reader)->GetCurrentMsgCount().value_or(0),
              static_cast<uint64_t>(messages));
    EXPECT_EQ(Rows(static_cast<folder&>(**reader)), messages);
    ASSERT_FALSE((*reader)->Close());
  }
}

// Rows written while the directories stay as they were, by another
// session's connection or by the folder's own: the next check reads the
// folder again and drops the row that has no file; the one after reads
// nothing.
TEST_F(FolderCheckTest, RowsChangedWithoutFilesAreSeenByTheNextCheck) {
  const std::string dir = root_ + "/f";
  auto f = OpenSettled(dir);
  ASSERT_TRUE(f);
  auto other = Open(dir);
  ASSERT_TRUE(other);
  for (folder* writer : {other.get(), f.get()}) {
    SCOPED_TRACE(writer == f.get() ? "own connection" : "other connection");
    ASSERT_FALSE(f->Reconcile());
    const uint64_t reads = DirReads();
    ASSERT_FALSE(f->Reconcile());
    EXPECT_EQ(DirReads(), reads);
    ASSERT_TRUE(info::AddInfo(ctx(), Mid(9), 1, 1, writer->conn()));
    ASSERT_FALSE(f->Reconcile());
    EXPECT_GT(DirReads(), reads);
    EXPECT_EQ(Rows(*f), 3);
    EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), 3u);
    const uint64_t again = DirReads();
    ASSERT_FALSE(f->Reconcile());
    EXPECT_EQ(DirReads(), again);
  }
}

// What another connection did to the rows and files of a folder whose
// index the check keeps: the check reads only the rows added since that
// index when the older ones are still all of its own, and gives exactly
// what reading every row gives (as a repair does).
TEST_F(FolderCheckTest, RowsAddedSinceTheKeptIndexGiveWhatAllRowsGive) {
  struct Case {
    const char* name;
    std::function<void(const std::string& cur, folder& other)> change;
    std::vector<Msg> want;
    bool lostIndex = false;
  };
  auto add = [&](const std::string& cur, folder& other, int m) {
    PutFile(cur, Mid(m) + ":2,S");
    ASSERT_TRUE(info::AddInfo(ctx(), Mid(m), 1, 1, other.conn()));
  };
  auto drop = [&](folder& other, int m) {
    ASSERT_FALSE(info::DelInfo(ctx(), Mid(m), other.conn()));
  };
  const Case cases[] = {
      {"rows added with their files",
       [&](const std::string& cur, folder& other) {
         add(cur, other, 4);
         add(cur, other, 5);
       },
       {{1, Mid(1), ""},
        {2, Mid(2), ""},
        {3, Mid(3), ""},
        {4, Mid(4), "S"},
        {5, Mid(5), "S"}}},
      // As many rows as the kept index and the new ones, but not those:
      // the file whose row went is a message without a row, so new.
      {"a row removed, its file kept, and one added",
       [&](const std::string& cur, folder& other) {
         drop(other, 2);
         add(cur, other, 4);
       },
       {{1, Mid(1), ""}, {3, Mid(3), ""}, {4, Mid(4), "S"}, {5, Mid(2), ""}}},
      {"a row removed with its file and one added",
       [&](const std::string& cur, folder& other) {
         drop(other, 2);
         fs::remove(cur + "/" + Mid(2) + ":2,");
         add(cur, other, 4);
       },
       {{1, Mid(1), ""}, {3, Mid(3), ""}, {4, Mid(4), "S"}}},
      // The index starts again under a new UIDVALIDITY, in name order.
      {"a lost index",
       [&](const std::string& cur, folder&) {
         PutFile(cur, Mid(0) + ":2,T");
         const std::string dir = fs::path(cur).parent_path().string();
         for (const char* file : {"vorn_info.sqlite3", "vorn_info.sqlite3-wal",
                                  "vorn_info.sqlite3-shm"}) {
           fs::remove(dir + "/" + file);
         }
       },
       {{1, Mid(0), "T"}, {2, Mid(1), ""}, {3, Mid(2), ""}, {4, Mid(3), ""}},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root_ + "/" + std::to_string(++n);
    auto f = OpenSettled(dir);
    ASSERT_TRUE(f);
    auto other = Open(dir);
    ASSERT_TRUE(other);
    const uint64_t validity = f->GetUidValidity().value_or(0);
    if (c.lostIndex) {
      ASSERT_FALSE(f->Close());
    }
    c.change(dir + "/cur", *other);
    if (c.lostIndex) f = Open(dir);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->Reconcile());
    EXPECT_EQ(Messages(ctx(), *f), c.want);
    EXPECT_EQ(Rows(*f), static_cast<int64_t>(c.want.size()));
    EXPECT_EQ(f->GetUidValidity().value_or(0) != validity, c.lostIndex);
    const uint64_t next = f->GetUidNext().value_or(0);
    ASSERT_FALSE(f->Repair());
    EXPECT_EQ(Messages(ctx(), *f), c.want);
    EXPECT_EQ(f->GetUidNext().value_or(0), next);
  }
}

// Sessions open and close a busy folder in turn, and a mailbox's usage
// opens every folder: a closed object leaves its connection to the next,
// so that they open the index only while more are open at once than the
// folder keeps idle. Reused connections still see the files as they are
// and what other objects changed, and close once idle a while.
// A check writes the rows of the files that changed and no others, however
// many messages the folder holds, whether it follows the log of cur/ or
// reads the folder afresh (as a repair, or a log that lost track, has it).
TEST_F(FolderCheckTest, AChecksWritesAreTheRowsThatChanged) {
  const std::string dir = root_ + "/f";
  constexpr int kMessages = 2000;
  for (int m = 1; m <= kMessages; ++m) PutFile(dir + "/cur", Mid(m) + ":2,");
  fs::create_directories(dir + "/new");
  auto f = Open(dir);
  ASSERT_TRUE(f);
  int m = 0;
  for (bool afresh : {false, true}) {
    SCOPED_TRACE(afresh ? "read afresh" : "followed");
    fs::remove(dir + "/cur/" + Mid(++m) + ":2,");
    PutFile(dir + "/cur", Mid(kMessages + m) + ":2,S");
    const int64_t before = sqlite3_total_changes64(f->conn());
    ASSERT_FALSE(afresh ? f->Repair() : f->Reconcile());
    // A row removed and one added, with the rows' version and usage (and,
    // afresh, the usage counted again).
    EXPECT_LE(sqlite3_total_changes64(f->conn()) - before, 8);
    EXPECT_EQ(f->GetCurrentMsgCount().value_or(0),
              static_cast<uint64_t>(kMessages));
  }
}

// Rows another program wrote into the index without its usage row (a tool
// that fills an index) are counted again by the next check that reads the
// folder: the usage and the count of messages read from that row stand for
// the rows again.
TEST_F(FolderCheckTest, AUsageRowThatLagsTheRowsIsCountedAgain) {
  const std::string dir = root_ + "/f";
  auto f = OpenSettled(dir);
  ASSERT_TRUE(f);
  PutFile(dir + "/cur", Mid(4) + ":2,");
  const auto size =
      static_cast<int64_t>(fs::file_size(dir + "/cur/" + Mid(4) + ":2,"));
  ASSERT_FALSE(sql::Exec(f->conn(),
                         "insert into info(mid, time, size) values(?, 1, ?)",
                         Mid(4), size));
  ASSERT_FALSE(f->Reconcile());
  int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir + "/cur")) {
    bytes += static_cast<int64_t>(entry.file_size());
  }
  EXPECT_EQ(f->GetUsage().value_or(-1), bytes);
  EXPECT_EQ(msg::KeptMsgCount(ctx(), f->conn()).value_or(0), 4u);
  EXPECT_EQ(f->GetCurrentMsgCount().value_or(0), 4u);
}

// Only a regular file is a message: a FIFO (which would hold up the reader
// that opened it), a link (which would serve a file from outside the
// mailbox), a directory or a socket in cur/ or new/ is left where it is,
// neither opened nor moved nor counted, and the journal says so once for
// each, however many checks meet it: the first opening's, the next that
// the log tells of or that reads the folder, a repair, and the count of a
// folder that has no index.
TEST_F(FolderCheckTest, OnlyRegularFilesAreMessages) {
  PutFile(root_, "outside");
  const std::vector<std::function<void(const std::string&)>> kinds = {
      [](const std::string& path) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      },
      [&](const std::string& path) {
        fs::create_symlink(root_ + "/outside", path);
      },
      [](const std::string& path) { fs::create_directory(path); },
      [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{.sun_family = AF_UNIX};
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                  0);
        ::close(fd);
      },
  };
  int n = 100;
  std::vector<std::string> made;
  auto strangers = [&](const std::string& dir) {
    for (const auto& kind : kinds) {
      made.push_back(dir + "/" + Mid(++n) + ":2,");
      kind(made.back());
    }
  };
  auto kindOf = [](const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log");
    internal::WatchNothing(!watched);
    const std::string dir = root_ + (watched ? "/w" : "/u");
    PutFile(dir + "/cur", Mid(1) + ":2,");
    PutFile(dir + "/cur", Mid(2) + ":2,S");
    fs::create_directories(dir + "/new");
    made.clear();
    strangers(dir + "/cur");
    const size_t told = internal::LeftAloneTold();
    auto f = Open(dir);
    ASSERT_TRUE(f);
    strangers(dir + "/cur");
    strangers(dir + "/new");
    std::vector<mode_t> modes;
    for (const std::string& path : made) modes.push_back(kindOf(path));
    ASSERT_FALSE(f->Reconcile());
    ASSERT_FALSE(f->Repair());
    EXPECT_EQ(Messages(ctx(), *f),
              (std::vector<Msg>{{1, Mid(1), ""}, {2, Mid(2), "S"}}));
    EXPECT_EQ(Rows(*f), 2);
    EXPECT_EQ(internal::LeftAloneTold() - told, made.size());
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(kindOf(made[i]), modes[i]) << made[i];
    }
    ASSERT_FALSE(f->Close());
  }
  // Mail copied into a folder that no client has opened counts by its
  // files alone.
  auto inbox = OpenInbox();
  ASSERT_TRUE(inbox);
  const std::string imported = inbox_ + "/.Imported";
  fs::create_directories(imported + "/new");
  fs::create_directories(imported + "/tmp");
  PutFile(imported + "/cur", Mid(1) + ":2,S");
  fs::create_symlink(root_ + "/outside", imported + "/cur/" + Mid(2) + ":2,");
  fs::create_symlink(root_ + "/outside", imported + "/new/" + Mid(3));
  EXPECT_EQ(inbox->FolderUsage("Imported").value_or(-1),
            static_cast<int64_t>(
                fs::file_size(imported + "/cur/" + Mid(1) + ":2,S")));
}

TEST_F(FolderCheckTest, ClosedObjectsLeaveTheirConnectionsToTheNext) {
  const std::string dir = root_ + "/f";
  auto first = OpenSettled(dir);
  ASSERT_TRUE(first);
  std::vector<std::shared_ptr<folder>> open;
  for (size_t n = 1; n < kIdlePerFolder + 3; ++n) open.push_back(Open(dir));
  open.push_back(std::move(first));
  for (auto& f : open) ASSERT_FALSE(f->Close());
  open.clear();

  // Each object takes an idle connection; the folder kept no more than its
  // bound, so the ones beyond it open the index.
  uint64_t opens = IndexOpens();
  for (size_t n = 0; n < kIdlePerFolder + 3; ++n) open.push_back(Open(dir));
  EXPECT_EQ(IndexOpens() - opens, 3u);
  // A suspended object's connection serves the next object.
  opens = IndexOpens();
  open.front()->Suspend();
  auto next = Open(dir);
  ASSERT_TRUE(next);
  EXPECT_EQ(IndexOpens(), opens);
  open.push_back(next);

  // What one object stores and what another program places shows to an
  // object on a reused connection.
  auto buffer = next->GetReaderWriterForNewMessage();
  ASSERT_TRUE(buffer) << buffer.error().Text();
  const std::string text = "Subject: new\r\n\r\nbody\r\n";
  ASSERT_TRUE((*buffer)->Write(std::span<const char>(text)));
  auto stored =
      next->AddMsg(*buffer, vorntypes::Time(std::chrono::seconds(1700000100)));
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_FALSE((*buffer)->Close());
  ASSERT_FALSE(next->Close());
  PutFile(dir + "/cur", Mid(8) + ":2,");
  opens = IndexOpens();
  auto reused = Open(dir);
  ASSERT_TRUE(reused);
  EXPECT_EQ(IndexOpens(), opens);
  EXPECT_EQ(reused->GetCurrentMsgCount().value_or(0), 5u);
  ASSERT_FALSE(open.front()->Resume());
  EXPECT_EQ(open.front()->GetCurrentMsgCount().value_or(0), 5u);

  // Once nobody takes them, the idle connections close.
  for (auto& f : open) ASSERT_FALSE(f->Close());
  ASSERT_FALSE(reused->Close());
  auto kept = keptFolderOf(dir);
  EXPECT_TRUE(kept->hasIdle);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (kept->hasIdle && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(kept->hasIdle);
}

// The commits of `conn`, counted while the object lives.
class Commits {
 public:
  explicit Commits(sqlite3* conn) : conn_(conn) {
    sqlite3_commit_hook(conn_, &Commits::Count, this);
  }
  ~Commits() { sqlite3_commit_hook(conn_, nullptr, nullptr); }
  int count = 0;

 private:
  static int Count(void* self) {
    ++static_cast<Commits*>(self)->count;
    return 0;
  }
  sqlite3* conn_;
};

TEST_F(FolderCheckTest, ManyNewFilesGetTheirRowsInBatches) {
  const std::string dir = root_ + "/f";
  auto f = Open(dir);
  ASSERT_TRUE(f);
  for (int m = 1; m <= 1200; ++m) PutFile(dir + "/cur", Mid(m) + ":2,");
  Commits commits(f->conn());
  ASSERT_FALSE(f->Reconcile());
  EXPECT_EQ(Rows(*f), 1200);
  // One for the rows, one for the sequence map.
  EXPECT_LE(commits.count, 2);
}

// So many files are looked at by several threads; each row still has its
// own file's size, and a directory among them is no message.
TEST_F(FolderCheckTest, ThousandsOfNewFilesAreLookedAtTogether) {
  const std::string dir = root_ + "/f";
  auto f = Open(dir);
  ASSERT_TRUE(f);
  constexpr int kFiles = 20000;
  std::map<std::string, int64_t> sizes;
  for (int m = 1; m <= kFiles; ++m) {
    const std::string name = Mid(m) + ":2," + std::string(m % 7, 'a');
    PutFile(dir + "/cur", name);
    sizes[Mid(m)] = static_cast<int64_t>(fs::file_size(dir + "/cur/" + name));
  }
  fs::create_directories(dir + "/cur/" + Mid(kFiles + 1) + ":2,");
  ASSERT_FALSE(f->Reconcile());
  std::map<std::string, int64_t> rows;
  ASSERT_FALSE(sql::QueryRows(
      f->conn(), "select mid, size from info", [&](const sqlitedb::Run& run) {
        rows[std::string(run.Text(0).value_or(""))] = run.Int(1).value_or(-1);
        return true;
      }));
  EXPECT_EQ(rows, sizes);
}

TEST_F(FolderCheckTest, IndexVersionMovesWithMessagesOnly) {
  const std::string dir = root_ + "/f";
  PutFile(dir + "/cur", Mid(1) + ":2,");
  auto mine = Open(dir);
  auto other = Open(dir);
  ASSERT_TRUE(mine && other);
  auto version = [&] { return mine->IndexVersion().value_or(0); };
  uint64_t before = version();
  ASSERT_FALSE(msg::SetMsgEnvelope(ctx(), 1, "env", other->conn()));
  EXPECT_EQ(version(), before);
  // Added through this object or another, or removed: it moves.
  ASSERT_TRUE(info::AddInfo(ctx(), Mid(2), 1, 10, mine->conn()));
  EXPECT_NE(version(), before);
  before = version();
  ASSERT_FALSE(info::DelInfo(ctx(), Mid(2), other->conn()));
  EXPECT_NE(version(), before);
  before = version();
  ASSERT_FALSE(info::DelInfo(ctx(), Mid(2), other->conn()));
  EXPECT_EQ(version(), before);
  // A keyword new to the folder, through either object, moves it too.
  for (folder* writer : {other.get(), mine.get()}) {
    before = version();
    ASSERT_TRUE(flags::FlagSign(
        ctx(), writer == mine.get() ? "$Mine" : "$Other", writer->conn()));
    EXPECT_NE(version(), before);
  }
}

// Sessions of one folder ask for its check while others store messages,
// place and remove files as other programs do, and hold the write lock
// while they ask for a check themselves. A check that waited for the
// writer would wait for ever behind a session that waits for the check, so
// the test ends the process if they do not all end. At the end every file
// is a message with one row, and every row has its file.
TEST_F(FolderCheckTest, ChecksEndWhileWritersCommit) {
  const std::string dir = root_ + "/f";
  auto first = Open(dir);
  ASSERT_TRUE(first);
  constexpr int kSessions = 16;
  constexpr int kRounds = 40;
  std::mutex mu;
  std::condition_variable ended;
  int running = kSessions;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!ended.wait_for(lock, std::chrono::minutes(2),
                        [&] { return running == 0; })) {
      std::fputs("folder checks did not end: deadlock\n", stderr);
      std::_Exit(1);
    }
  });
  auto work = [&](int n) {
    auto f = NewFolder(ctx(), dir, "F", kDomain);
    EXPECT_TRUE(f) << f.error().Text();
    for (int round = 0; f && round < kRounds; ++round) {
      const int mine = 1000 * (n + 1) + round;
      switch (n % 4) {
        case 0: {
          PutFile(dir + "/new", Mid(mine));
          if (round % 3 == 2) fs::remove(dir + "/new/" + Mid(mine - 1));
          if (round % 3 == 2) fs::remove(dir + "/cur/" + Mid(mine - 1));
          break;
        }
        case 1: {
          // Holds the write lock with a row of its own while it checks.
          sqlite3* conn = (*f)->conn();
          ASSERT_EQ(
              sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              SQLITE_OK);
          PutFile(dir + "/cur", Mid(mine) + ":2,S");
          EXPECT_TRUE(info::AddInfo(ctx(), Mid(mine), 1, 1, conn));
          EXPECT_FALSE((*f)->Reconcile());
          ASSERT_EQ(sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr),
                    SQLITE_OK);
          break;
        }
        case 2: {
          const std::string text = "Subject: s\r\n\r\nbody\r\n";
          auto rw = (*f)->GetReaderWriterForNewMessage();
          ASSERT_TRUE(rw) << rw.error().Text();
          ASSERT_TRUE(
              (*rw)->Write(std::span<const char>(text.data(), text.size())));
          auto mid = (*f)->AddMsg(
              *rw, vorntypes::Time(std::chrono::seconds(1700000000 + mine)));
          EXPECT_TRUE(mid) << mid.error().Text();
          EXPECT_FALSE((*rw)->Close());
          break;
        }
        default:
          EXPECT_TRUE((*f)->GetCurrentMsgCount());
          EXPECT_TRUE(newInfoIter(ctx(), "1:*", **f, false));
      }
      EXPECT_FALSE((*f)->Reconcile());
    }
  };
  auto session = [&](int n) {
    work(n);
    std::lock_guard lock(mu);
    if (--running == 0) ended.notify_all();
  };
  std::vector<std::thread> sessions;
  for (int n = 0; n < kSessions; ++n) sessions.emplace_back(session, n);
  for (std::thread& t : sessions) t.join();
  watchdog.join();

  // Settled: a check that finds the write lock free mends what the last
  // ones left to it.
  Settle(dir);
  ASSERT_FALSE(first->Reconcile());
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir + "/cur")) {
    files.insert(std::string(midOfName(entry.path().filename().string())));
  }
  std::set<std::string> mids;
  std::set<uint64_t> uids;
  for (const Msg& m : Messages(ctx(), *first)) {
    mids.insert(std::get<1>(m));
    uids.insert(std::get<0>(m));
  }
  EXPECT_EQ(mids, files);
  EXPECT_EQ(uids.size(), files.size());
  EXPECT_EQ(Rows(*first), static_cast<int64_t>(files.size()));
  EXPECT_TRUE(fs::is_empty(dir + "/new"));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
