#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "plugin_mailstorage_maildir/mbox/dir_changes.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

// Each message's UID and size as its row holds them, by MID.
using RowsByMid = std::map<std::string, std::pair<uint64_t, int64_t>>;
// Each message's UID and file name as a folder object serves it, by MID.
using Served = std::map<std::string, std::pair<uint64_t, std::string>>;

class CurFollowTest : public FolderFixture {
 protected:
  void SetUp() override {
    inbox = OpenInbox();
    ASSERT_TRUE(inbox);
  }
  void TearDown() override {
    internal::WatchNothing(false);
    internal::TakeUsageTimesAsSettled(false);
  }

  // The folder `name` of the mailbox: three messages, indexed by a first
  // opening. Answers its directory.
  std::string Indexed(const std::string& name) {
    const std::string dir = inbox_ + "/." + name;
    for (int m = 1; m <= 3; ++m) PutFile(dir + "/cur", Mid(m) + ":2,");
    fs::create_directories(dir + "/new");
    auto made = Open(dir);
    EXPECT_TRUE(made);
    if (made) {
      EXPECT_FALSE(made->Close());
    }
    return dir;
  }
  // The usage of the folder `name` that a quota decision reads.
  int64_t Usage(const std::string& name) {
    auto bytes = inbox->FolderUsage(name);
    EXPECT_TRUE(bytes) << bytes.error().Text();
    return bytes.value_or(-1);
  }
  // The rows of the index of `dir`, read beside the folder's connections:
  // an object of the folder would check it first.
  static RowsByMid Rows(const std::string& dir) {
    RowsByMid rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(indexPath(dir).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "select mid, uid, size from info", -1,
                                 &query, nullptr),
              SQLITE_OK);
    while (sqlite3_step(query) == SQLITE_ROW) {
      rows[reinterpret_cast<const char*>(sqlite3_column_text(query, 0))] = {
          sqlite3_column_int64(query, 1), sqlite3_column_int64(query, 2)};
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
  }
  // The size of each message file in cur/ of `dir`, by MID.
  static std::map<std::string, int64_t> Files(const std::string& dir) {
    std::map<std::string, int64_t> files;
    for (const auto& entry : fs::directory_iterator(dir + "/cur")) {
      if (!entry.is_regular_file()) continue;
      files[std::string(midOfName(entry.path().filename().string()))] =
          static_cast<int64_t>(entry.file_size());
    }
    return files;
  }

  // The messages `f` serves after its check.
  Served Serve(folder& f) {
    Served out;
    auto iter = newInfoIter(ctx(), "1:*", f, false);
    EXPECT_TRUE(iter) << iter.error().Text();
    while (iter && (*iter)->Next()) {
      const auto& rec = (*iter)->Val();
      out[rec.Mid] = {rec.Uid,
                      fs::path(rec.Params.at("path")).filename().string()};
    }
    return out;
  }
  // Stores a small message into `f` as APPEND does.
  void Append(folder& f) {
    const std::string text = "Subject: stored\r\n\r\nbody\r\n";
    auto rw = f.GetReaderWriterForNewMessage();
    ASSERT_TRUE(rw) << rw.error().Text();
    ASSERT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
    ASSERT_TRUE(
        f.AddMsg(*rw, vorntypes::Time(std::chrono::seconds(1700000500))));
    EXPECT_FALSE((*rw)->Close());
  }
  // Adds `flags` to the messages of `set` of `f`, as STORE does.
  void Store(folder& f, const std::string& set, const std::string& flags) {
    auto iter = f.GetStoreIter(set, "+", flags, false, true);
    ASSERT_TRUE(iter) << iter.error().Text();
    while ((*iter)->Next(ctx())) ASSERT_TRUE((*iter)->Val(ctx()));
    EXPECT_FALSE((*iter)->Close(ctx()));
  }

  std::shared_ptr<folder> inbox;
};

// Files another program puts into cur/ of an indexed folder or takes out of
// it count at the next usage read, which looks at the names that changed
// alone: it lists no directory of the folder, and leaves the rows that a
// check of every file gives, a message keeping its UID through a flag
// change and while it has a second name. Without a log of cur/ (where the
// kernel gives none) the read checks the folder, to the same rows.
TEST_F(CurFollowTest, FilesPutIntoOrTakenOutOfCurCountWithoutAListing) {
  const std::string away = root_ + "/away";
  fs::create_directories(away);
  auto move = [](const std::string& from, const std::string& to,
                 const std::string& name) {
    fs::rename(from + "/" + name, to + "/" + name);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& cur)> change;
  };
  const Case cases[] = {
      {"a file written into cur/",
       [](const std::string& cur) { PutFile(cur, Mid(4) + ":2,S"); }},
      {"a file moved in",
       [&](const std::string& cur) {
         PutFile(away, Mid(5) + ":2,");
         move(away, cur, Mid(5) + ":2,");
       }},
      {"a flag change",
       [](const std::string& cur) {
         fs::rename(cur + "/" + Mid(2) + ":2,", cur + "/" + Mid(2) + ":2,RS");
       }},
      {"a file removed",
       [](const std::string& cur) { fs::remove(cur + "/" + Mid(1) + ":2,"); }},
      {"a file moved out",
       [&](const std::string& cur) { move(cur, away, Mid(4) + ":2,S"); }},
      {"a second name of a message",
       [](const std::string& cur) {
         fs::copy_file(cur + "/" + Mid(3) + ":2,", cur + "/" + Mid(3) + ":2,F");
       }},
      {"the second name removed",
       [](const std::string& cur) { fs::remove(cur + "/" + Mid(3) + ":2,F"); }},
      {"a second name again",
       [](const std::string& cur) {
         fs::copy_file(cur + "/" + Mid(3) + ":2,", cur + "/" + Mid(3) + ":2,T");
       }},
      {"the first name removed",
       [](const std::string& cur) { fs::remove(cur + "/" + Mid(3) + ":2,"); }},
      {"a directory made in cur/",
       [](const std::string& cur) {
         fs::create_directories(cur + "/" + Mid(9) + ":2,");
       }},
      {"many at once",
       [](const std::string& cur) {
         for (int m = 10; m < 60; ++m) PutFile(cur, Mid(m) + ":2,");
         fs::remove(cur + "/" + Mid(5) + ":2,");
         fs::remove(cur + "/" + Mid(2) + ":2,RS");
       }},
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log");
    internal::WatchNothing(!watched);
    const std::string name = watched ? "Watched" : "Unwatched";
    const std::string dir = Indexed(name);
    Usage(name);
    RowsByMid before = Rows(dir);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.change(dir + "/cur");
      const uint64_t reads = DirReads();
      const int64_t usage = Usage(name);
      EXPECT_EQ(DirReads() == reads, watched);
      const RowsByMid rows = Rows(dir);
      const std::map<std::string, int64_t> files = Files(dir);
      uint64_t highest = 0;
      for (const auto& [mid, row] : before) {
        highest = std::max(highest, row.first);
      }
      int64_t bytes = 0;
      for (const auto& [mid, row] : rows) {
        bytes += row.second;
        auto file = files.find(mid);
        EXPECT_TRUE(file != files.end() && file->second == row.second) << mid;
        auto old = before.find(mid);
        if (old != before.end()) {
          EXPECT_EQ(row.first, old->second.first) << mid;
        } else {
          EXPECT_GT(row.first, highest) << mid;
        }
      }
      EXPECT_EQ(rows.size(), files.size());
      EXPECT_EQ(usage, bytes);
      before = rows;
    }
    // A check of every file finds the rows as they are.
    auto reader = inbox->GetFolder(name);
    ASSERT_TRUE(reader) << reader.error().Text();
    ASSERT_FALSE(static_cast<folder&>(**reader).Repair());
    EXPECT_EQ(Rows(dir), before);
    ASSERT_FALSE((*reader)->Close());
  }
}

// A folder that a session keeps open (a client's selected folder) takes
// what other programs and other sessions change in its cur/ and new/ from
// the log of cur/: its next check reads no directory but new/ when a file
// came there, and it serves the messages that the files and rows hold,
// each keeping its UID through a flag change. Where the kernel gives no
// watch, the log holds this process's own changes (the moves from new/
// among them), and another program's in cur/ have the folder read.
TEST_F(CurFollowTest, AnOpenFolderTakesChangesFromTheLog) {
  struct Case {
    const char* name;
    bool own;  // made in cur/ by this process: another object, a move
    std::function<void(const std::string& dir, folder& other)> change;
    uint64_t reads = 0;  // of new/, where the log tells the change
  };
  const Case cases[] = {
      {"a file written into cur/", false,
       [](const std::string& dir, folder&) {
         PutFile(dir + "/cur", Mid(4) + ":2,S");
       }},
      {"a file put into new/", true,
       [](const std::string& dir, folder&) { PutFile(dir + "/new", Mid(5)); },
       1},
      {"a flag change", false,
       [](const std::string& dir, folder&) {
         fs::rename(dir + "/cur/" + Mid(2) + ":2,",
                    dir + "/cur/" + Mid(2) + ":2,RS");
       }},
      {"a file removed", false,
       [](const std::string& dir, folder&) {
         fs::remove(dir + "/cur/" + Mid(1) + ":2,");
       }},
      {"a message stored", true,
       [&](const std::string&, folder& other) { Append(other); }},
      {"a flag change of a session", true,
       [&](const std::string&, folder& other) {
         Store(other, "1", "\\Flagged");
       }},
      {"an expunge", true,
       [&](const std::string&, folder& other) {
         Store(other, "2", "\\Deleted");
         ASSERT_TRUE(other.ExpungeReturnNums());
       }},
  };
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log");
    internal::WatchNothing(!watched);
    const std::string dir = Indexed(watched ? "Open" : "OpenUnwatched");
    auto reader = Open(dir);
    auto other = Open(dir);
    ASSERT_TRUE(reader && other);
    Served before = Serve(*reader);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.change(dir, *other);
      const uint64_t reads = DirReads();
      ASSERT_FALSE(reader->Reconcile());
      if (watched || c.own) {
        EXPECT_EQ(DirReads() - reads, c.reads);
      } else {
        EXPECT_GT(DirReads() - reads, c.reads);
      }
      const Served served = Serve(*reader);
      const RowsByMid rows = Rows(dir);
      const std::map<std::string, int64_t> files = Files(dir);
      EXPECT_EQ(rows.size(), files.size());
      EXPECT_EQ(served.size(), files.size());
      for (const auto& [mid, size] : files) {
        auto row = rows.find(mid);
        ASSERT_NE(row, rows.end()) << mid;
        EXPECT_EQ(row->second.second, size) << mid;
        auto got = served.find(mid);
        ASSERT_NE(got, served.end()) << mid;
        EXPECT_EQ(got->second.first, row->second.first) << mid;
        EXPECT_TRUE(fs::is_regular_file(dir + "/cur/" + got->second.second))
            << got->second.second;
        auto old = before.find(mid);
        if (old != before.end()) {
          EXPECT_EQ(got->second.first, old->second.first) << mid;
        }
      }
      EXPECT_TRUE(fs::is_empty(dir + "/new"));
      before = served;
    }
    ASSERT_FALSE(other->Close());
    ASSERT_FALSE(reader->Close());
  }
}

// A message file written in place, rewritten under its own name or written
// straight into cur/ and still growing when its row came, is counted and
// served at the size it has once written, and its texts are made again
// from its bytes: the log tells such a file as it is closed, and a check
// that reads the folder afresh looks at every file's size.
TEST_F(CurFollowTest, AFileWrittenInPlaceIsCountedAtItsSize) {
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log, read afresh");
    internal::WatchNothing(!watched);
    const std::string name = watched ? "InPlace" : "InPlaceUnwatched";
    const std::string dir = Indexed(name);
    const std::string cur = dir + "/cur";
    auto reader = Open(dir);
    ASSERT_TRUE(reader);
    auto envelope = [&](int m) {
      auto iter = newInfoIter(ctx(), "1:*", *reader, false);
      EXPECT_TRUE(iter);
      while (iter && (*iter)->Next()) {
        if ((*iter)->Val().Mid != Mid(m)) continue;
        return reader->GetMsgEnvelopeFields((*iter)->Val()).value_or("");
      }
      return std::string();
    };
    EXPECT_NE(envelope(2).find(Mid(2)), std::string::npos);
    ASSERT_FALSE(reader->CacheTexts());
    const uint64_t reads = DirReads();
    std::ofstream(cur + "/" + Mid(2) + ":2,", std::ios::trunc)
        << "Subject: rewritten\r\n\r\n"
        << std::string(5000, 'r') << "\r\n";
    {
      std::ofstream straight(cur + "/" + Mid(7) + ":2,");
      straight << "Subject: straight\r\n\r\n" << std::flush;
      Usage(name);
      straight << std::string(7000, 's') << "\r\n";
    }
    if (watched) {
      Usage(name);
      ASSERT_FALSE(reader->Reconcile());
      EXPECT_EQ(DirReads(), reads);
    } else {
      ASSERT_FALSE(reader->Repair());
    }
    const RowsByMid rows = Rows(dir);
    const std::map<std::string, int64_t> files = Files(dir);
    int64_t bytes = 0;
    for (const auto& [mid, size] : files) {
      EXPECT_EQ(rows.at(mid).second, size) << mid;
      bytes += size;
    }
    EXPECT_EQ(Usage(name), bytes);
    auto iter = newInfoIter(ctx(), "1:*", *reader, false);
    ASSERT_TRUE(iter);
    while ((*iter)->Next()) {
      EXPECT_EQ((*iter)->Val().Size, files.at((*iter)->Val().Mid));
    }
    EXPECT_NE(envelope(2).find("rewritten"), std::string::npos);
    ASSERT_FALSE(reader->Close());
  }
}

// Without a watch, a folder follows what its own sessions change without a
// listing; a change of another program made among them is found once the
// rows have stood on those changes alone for kOwnChangesTrustedFor.
TEST_F(CurFollowTest, WithoutAWatchAnotherProgramsChangeAmongOwnOnesIsFound) {
  internal::WatchNothing(true);
  const std::string dir = Indexed("Mixed");
  // Dated back, the folder's times vouch for its listing.
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  for (const char* sub : {"/cur", "/new"}) {
    ASSERT_EQ(::utimes((dir + sub).c_str(), old), 0);
  }
  auto reader = Open(dir);
  auto other = Open(dir);
  ASSERT_TRUE(reader && other);
  ASSERT_FALSE(reader->Repair());
  PutFile(dir + "/cur", Mid(8) + ":2,");
  Append(*other);
  const uint64_t reads = DirReads();
  ASSERT_FALSE(reader->Reconcile());
  EXPECT_EQ(DirReads(), reads);
  EXPECT_EQ(Serve(*reader).size(), 4u);
  std::this_thread::sleep_for(kOwnChangesTrustedFor);
  ASSERT_FALSE(reader->Reconcile());
  EXPECT_GT(DirReads(), reads);
  EXPECT_EQ(Serve(*reader).size(), 5u);
  ASSERT_FALSE(other->Close());
  ASSERT_FALSE(reader->Close());
}

// A message with two names when the check listed the folder (a copy under
// other flags) keeps its row while either is there, whichever the index
// holds and whichever goes first, counted at the size of the file left,
// and loses it with the second.
TEST_F(CurFollowTest, NamesOfOneMessageInTheChecksListingAreFollowed) {
  const std::string names[] = {Mid(3) + ":2,", Mid(3) + ":2,F"};
  for (int first : {0, 1}) {
    SCOPED_TRACE(names[first] + " removed first");
    const std::string folder = "Twice" + std::to_string(first);
    const std::string cur = inbox_ + "/." + folder + "/cur";
    PutFile(cur, names[1]);
    const std::string dir = Indexed(folder);
    const int64_t size = Usage(folder);
    const auto [uid, bytes] = Rows(dir).at(Mid(3));
    fs::remove(cur + "/" + names[first]);
    const auto left =
        static_cast<int64_t>(fs::file_size(cur + "/" + names[1 - first]));
    EXPECT_EQ(Usage(folder), size - bytes + left);
    EXPECT_EQ(Rows(dir).at(Mid(3)), std::pair(uid, left));
    fs::remove(cur + "/" + names[1 - first]);
    EXPECT_EQ(Usage(folder), size - bytes);
    EXPECT_FALSE(Rows(dir).contains(Mid(3)));
  }
}

// A usage read while another connection writes the index does not wait for
// it: the rows it could not write count at the next read, for which the
// figure read meanwhile is not kept, however settled the folder's times. So
// too where a check, without a log, could not write them.
TEST_F(CurFollowTest, RowsThatMustWaitCountAtTheNextRead) {
  internal::TakeUsageTimesAsSettled(true);
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "with a log" : "without a log");
    internal::WatchNothing(!watched);
    const std::string name = watched ? "Busy" : "BusyUnwatched";
    const std::string dir = Indexed(name);
    auto writer = Open(dir);
    ASSERT_TRUE(writer);
    const int64_t before = Usage(name);
    const uint64_t reads = DirReads();
    ASSERT_EQ(sqlite3_exec(writer->conn(), "BEGIN IMMEDIATE", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    PutFile(dir + "/cur", Mid(4) + ":2,");
    const auto added =
        static_cast<int64_t>(fs::file_size(dir + "/cur/" + Mid(4) + ":2,"));
    Usage(name);
    ASSERT_EQ(sqlite3_exec(writer->conn(), "COMMIT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(Usage(name), before + added);
    EXPECT_EQ(Rows(dir).size(), 4u);
    EXPECT_EQ(DirReads() == reads, watched);
    ASSERT_FALSE(writer->Close());
  }
}

// More names changed at once than looking at each is worth: the next read
// checks the folder once, and follows cur/ from there again.
TEST_F(CurFollowTest, ALogThatLostTrackHasTheFolderCheckedOnce) {
  const std::string dir = Indexed("Bulk");
  int64_t want = Usage("Bulk");
  auto put = [&](int m) {
    PutFile(dir + "/cur", Mid(m) + ":2,");
    want += static_cast<int64_t>(fs::file_size(dir + "/cur/" + Mid(m) + ":2,"));
  };
  for (int m = 10; m <= 10 + static_cast<int>(kWaitingPerLog); ++m) put(m);
  uint64_t reads = DirReads();
  EXPECT_EQ(Usage("Bulk"), want);
  EXPECT_GT(DirReads(), reads);
  put(5);
  reads = DirReads();
  EXPECT_EQ(Usage("Bulk"), want);
  EXPECT_EQ(DirReads(), reads);
}

// A message that another program renames over and over (a mail reader
// changing its flags) while usage reads follow cur/ keeps its row and its
// UID at every read: a read that finds its name gone waits for the rename
// to tell the new one before it takes the row.
TEST_F(CurFollowTest, AMessageRenamedMeanwhileKeepsItsRow) {
  const std::string dir = Indexed("Flags");
  const int64_t usage = Usage("Flags");
  const uint64_t uid = Rows(dir).at(Mid(2)).first;
  std::atomic<bool> done = false;
  std::thread renamer([&] {
    const std::string plain = dir + "/cur/" + Mid(2) + ":2,";
    const std::string seen = plain + "S";
    for (int n = 0; n < 20000; ++n) {
      if (n % 2 == 0) {
        fs::rename(plain, seen);
      } else {
        fs::rename(seen, plain);
      }
    }
    done = true;
  });
  int differed = 0;
  while (!done) differed += Usage("Flags") != usage;
  renamer.join();
  EXPECT_EQ(differed, 0);
  EXPECT_EQ(Usage("Flags"), usage);
  EXPECT_EQ(Rows(dir).at(Mid(2)).first, uid);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
