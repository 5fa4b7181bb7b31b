#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "plugin_mailstorage_maildir/mbox/dir_changes.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

// Each message's UID and size as its row holds them, by MID.
using RowsByMid = std::map<std::string, std::pair<uint64_t, int64_t>>;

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

// A message with two names when the check listed the folder (a copy under
// other flags) keeps its row while either is there, whichever the index
// holds and whichever goes first, and loses it with the second.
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
    EXPECT_EQ(Usage(folder), size);
    EXPECT_EQ(Rows(dir).at(Mid(3)).first, uid);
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
