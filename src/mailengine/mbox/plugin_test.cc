// The engine over the maildir plugin itself, as a session and a delivery
// use it: folders and LIST, APPEND into the selected folder, COPY under the
// quota with the trash allowance, STORE and EXPUNGE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox_fixture.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

namespace vorn::mbox {
namespace {

using ::testing::ElementsAre;

class PluginTest : public MBoxFixture {
 protected:
  PluginTest() : MBoxFixture(true) {}

  // A message of exactly `size` bytes.
  static std::string Message(size_t size) {
    std::string text = "Subject: test\r\n\r\n";
    text.resize(size, 'q');
    return text;
  }
  void AppendOk(const std::string& folder, size_t size) {
    auto stored =
        Append(folder, "", "", std::to_string(size), Message(size) + "\r\n");
    ASSERT_TRUE(stored) << folder << ": " << stored.error().Text();
  }
  // Waits until the clock has passed the last change of `dir`, so that the
  // next one moves its time: a file that another program puts there within
  // the tick of the server's own last store is not told apart from it.
  static void AfterTick(const std::string& dir) {
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    for (;;) {
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > st.st_mtim.tv_sec ||
          (now.tv_sec == st.st_mtim.tv_sec &&
           now.tv_nsec > st.st_mtim.tv_nsec)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A message file of `bytes` bytes that another program puts into `sub`
  // ("new" or "cur") of `folder`, named as such programs name them.
  void Drop(const std::string& folder, const std::string& sub, int n,
            size_t bytes) {
    const std::string dir = Dir(folder) + "/" + sub;
    AfterTick(dir);
    std::ofstream(dir + "/" + std::to_string(1700000000 + n) + ".M" +
                  std::to_string(n) + "P1.other")
        << Message(bytes);
  }
};

TEST_F(PluginTest, FoldersAndList) {
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "A.B.C"));
  ASSERT_FALSE(box.AddFolder(ctx(), "Work.Old"));
  EXPECT_EQ(box.AddFolder(ctx(), "inbox"),
            vornerrors::ErrImapMailboxNameExists);
  EXPECT_EQ(box.AddFolder(ctx(), "x/y"), vornerrors::ErrImapMailboxInvalidName);
  auto list = box.ListFolders(ctx(), "", "%");
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& record : *list) {
    names.push_back(record.Name.at(0) + " " + record.Attributes.back());
  }
  EXPECT_THAT(names, ElementsAre("INBOX \\HasNoChildren", kSent + " \\Sent",
                                 "A \\HasChildren", "Archive \\Archive",
                                 "Drafts \\Drafts", "Junk \\Junk",
                                 "Trash \\Trash", "Work \\HasChildren"));
  auto children = box.ListFolders(ctx(), "Work.", "%");
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ(children->at(0).Name.at(0), "Work.Old");

  ASSERT_TRUE(box.SelectFolder(ctx(), "A.B.C", false));
  ASSERT_FALSE(box.RenameFolder(ctx(), "A", "Z"));
  EXPECT_EQ(box.Selected->GetName(), "Z.B.C");
  EXPECT_EQ(box.RemoveFolder(ctx(), "Z.B"),
            vornerrors::ErrImapMailboxHasSubfolder);
  EXPECT_EQ(box.RemoveFolder(ctx(), "Trash"),
            vornerrors::ErrImapMailboxSystemFolder);
}

TEST_F(PluginTest, AppendCopyStoreExpungeAndQuota) {
  SetQuotaMB(1);
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  auto counters =
      Append("INBOX", "\\Seen", "", "65537", Message(65537) + "\r\n");
  ASSERT_TRUE(counters) << counters.error().Text();
  ASSERT_TRUE(*counters);
  EXPECT_EQ((*counters)->Exists, 1u);
  EXPECT_EQ(replies, "+ Ready for literal data\r\n");
  AppendOk("INBOX", 1000);
  EXPECT_EQ(box.MbUsage(ctx()).value(), 64);  // 66537 bytes

  ASSERT_FALSE(box.Copy(ctx(), "1:2", {}, "Work", false));
  EXPECT_EQ(box.FolderStatus(ctx(), "Work", {"MESSAGES"})->Exists, 2u);

  auto store = box.Store(ctx(), "2", "+", "\\Deleted", false, true);
  ASSERT_TRUE(store) << store.error().Text();
  while ((*store)->Next(ctx())) ASSERT_TRUE((*store)->Val(ctx()));
  (*store)->Close(ctx());
  auto gone = box.ExpungeMessages(ctx());
  ASSERT_TRUE(gone) << gone.error().Text();
  EXPECT_THAT(*gone, ElementsAre(2));

  // Fill the mailbox to its quota of 1024 KB: APPEND is refused before the
  // continuation, COPY goes only into the trash, within its allowance.
  // INBOX holds 65537 bytes, Work the copies of 65537 and 1000.
  AppendOk("Work", 1048576 - 65537 - 66537);
  EXPECT_TRUE(box.IsQuotaExceeded(ctx()).value());
  EXPECT_EQ(box.IsQuotaThresholdReached(ctx()).value(),
            std::pair(true, int64_t{100}));
  auto refused = Append("INBOX", "", "", "10", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), vornerrors::ErrImapUserQuotaExceeded);
  EXPECT_EQ(replies, "");
  EXPECT_EQ(commerr::UnTrace(box.Copy(ctx(), "1", {}, "Work", false)),
            vornerrors::ErrImapUserQuotaExceeded);
  ASSERT_FALSE(box.Copy(ctx(), "1", {}, "Trash", false));
  EXPECT_EQ(box.FolderStatus(ctx(), "Trash", {"MESSAGES"})->Exists, 1u);
}

// The bytes and number of the message rows of every folder's index, as a
// sum over the rows, checking that each folder's kept usage row agrees.
struct RowSums {
  int64_t bytes = 0;
  int64_t messages = 0;
};
RowSums SumOverRows(const std::string& inbox_dir) {
  RowSums total;
  std::vector<std::string> dirs = {inbox_dir};
  for (const auto& entry : std::filesystem::directory_iterator(inbox_dir)) {
    if (entry.is_directory() && entry.path().filename().string()[0] == '.') {
      dirs.push_back(entry.path().string());
    }
  }
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/vorn_info.sqlite3";
    if (!std::filesystem::exists(path)) continue;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // The last of the server's idle connections to this index may be
    // closing on its sweeper thread, holding the file while it checkpoints.
    sqlite3_busy_timeout(db, 10000);
    auto ints = [&](const char* query) {
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &stmt, nullptr), SQLITE_OK)
          << query;
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << dir << ": " << query;
      std::pair<int64_t, int64_t> got(sqlite3_column_int64(stmt, 0),
                                      sqlite3_column_int64(stmt, 1));
      sqlite3_finalize(stmt);
      return got;
    };
    auto rows = ints("select coalesce(sum(size), 0), count(*) from info");
    EXPECT_EQ(ints("select bytes, messages from info_usage"), rows) << dir;
    sqlite3_close(db);
    total.bytes += rows.first;
    total.messages += rows.second;
  }
  return total;
}

// After every kind of change, the usage a quota check reads is the sum over
// the rows of every folder: read afresh, and (with every folder's files
// taken as settled at once) kept from the last reading where nothing moved.
class UsageTest : public PluginTest,
                  public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (GetParam()) {
      plugin_mailstorage_maildir::mbox::internal::TakeUsageTimesAsSettled(true);
    }
  }
  void TearDown() override {
    plugin_mailstorage_maildir::mbox::internal::TakeUsageTimesAsSettled(false);
    PluginTest::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(KeptOrRead, UsageTest, ::testing::Bool());

TEST_P(UsageTest, IsTheSumOverTheRows) {
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  const vorntypes::DeliveryItem item{.MID = "m1",
                                     .Sender = "a@b.org",
                                     .Rcpt = "bob@ex.com",
                                     .Body = Message(3000) + "\r\n"};
  auto expunge = [&](const std::string& folder, const std::string& set) {
    ASSERT_TRUE(box.SelectFolder(ctx(), folder, false));
    auto store = box.Store(ctx(), set, "+", "\\Deleted", false, true);
    ASSERT_TRUE(store) << store.error().Text();
    while ((*store)->Next(ctx())) ASSERT_TRUE((*store)->Val(ctx()));
    (*store)->Close(ctx());
    ASSERT_TRUE(box.ExpungeMessages(ctx()));
    ASSERT_FALSE(box.deselect());
  };
  auto status = [&](const std::string& folder) {
    auto info = box.FolderStatus(ctx(), folder, {"MESSAGES"});
    ASSERT_TRUE(info) << info.error().Text();
  };
  struct Case {
    std::string step;
    std::function<void()> change;
    int64_t messages;
  };
  for (const Case& c : std::vector<Case>{
           {"append", [&] { AppendOk("INBOX", 70000); }, 1},
           {"append into a folder", [&] { AppendOk("Work", 5000); }, 2},
           {"delivery",
            [&] {
              ASSERT_FALSE(box.Deliver(ctx(), item, {.DestDir = "Work"}));
            },
            3},
           {"batched deliveries",
            [&] {
              box.BeginDeliveries();
              ASSERT_FALSE(box.Deliver(ctx(), item, {}));
              ASSERT_FALSE(box.Deliver(ctx(), item, {.CopyToDir = {"Work"}}));
              ASSERT_FALSE(box.EndDeliveries(ctx()));
            },
            6},
           {"copy",
            [&] {
              ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
              ASSERT_FALSE(box.Copy(ctx(), "1:*", {}, "Work", false));
            },
            9},
           {"expunge", [&] { expunge("Work", "1:2"); }, 7},
           {"rename",
            [&] { ASSERT_FALSE(box.RenameFolder(ctx(), "Work", "Play")); }, 7},
           // Counted by the very next reading, with no client's look first.
           {"file dropped into new/ of the inbox",
            [&] { Drop("INBOX", "new", 1, 6000); }, 8},
           {"file dropped into cur/ of a folder with rows",
            [&] { Drop("Play", "cur", 2, 7000); }, 9},
           {"file dropped into new/ of a folder with rows",
            [&] { Drop("Play", "new", 3, 8000); }, 10},
           {"file dropped into cur/ by hand",
            [&] {
              PutMessage("Trash", 1, 9000);
              status("Trash");
            },
            11},
           {"file removed from cur/ by hand",
            [&] {
              std::filesystem::remove(Cur("Play") + "/" +
                                      Files(Cur("Play"))[0]);
              status("Play");
            },
            10},
           {"index deleted",
            [&] {
              for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(Dir("Trash") + "/vorn_info.sqlite3" +
                                        suffix);
              }
              status("Trash");
            },
            10},
           // Its index has no rows: the usage itself looks at its files.
           {"file dropped into an empty folder by hand",
            [&] { PutMessage("Junk", 1, 4000); }, 11},
           {"folder emptied and deleted",
            [&] {
              expunge("Play", "1:*");
              ASSERT_FALSE(box.RemoveFolder(ctx(), "Play"));
            },
            6},
       }) {
    c.change();
    const int64_t usage = box.MbUsage(ctx()).value();
    RowSums rows = SumOverRows(inbox_dir_);
    EXPECT_EQ(rows.messages, c.messages) << c.step;
    EXPECT_EQ(usage, rows.bytes / 1024) << c.step;
  }
}

// A delivery opens its mailbox and reads the usage without listing the
// directories of folders whose files changed only by the server's own
// stores since their last check (here by the delivery before it), nor
// those of a folder copied in that no client has opened (no index) and
// that nothing changed since the last reading; what it stored counts in
// the usage at once and is found by the next reader.
TEST_F(PluginTest, DeliveriesListNoDirectory) {
  SetQuotaMB(100);
  AppendOk("INBOX", 3000);
  ASSERT_FALSE(Box().AddFolder(ctx(), "Work"));
  AppendOk("Work", 2000);
  PutMessage("Imported", 1, 4096);
  PutMessage("Imported", 2, 4096);
  std::filesystem::create_directories(Dir("Imported") + "/new");
  // Copied in a while ago.
  const struct timeval copied[2] = {{1000, 0}, {1000, 0}};
  for (const char* sub : {"/cur", "/new"}) {
    ASSERT_EQ(::utimes((Dir("Imported") + sub).c_str(), copied), 0);
  }
  // A check whose look at the directories was taken in the tick of their
  // last change cannot vouch for it: the first reading checks again.
  for (const char* folder : {"INBOX", "Work"}) {
    for (const char* sub : {"/cur", "/new"}) AfterTick(Dir(folder) + sub);
  }
  ASSERT_TRUE(Box().MbUsage(ctx()));
  const uint64_t reads = plugin_mailstorage_maildir::mbox::DirReads();
  for (int i = 0; i < 3; ++i) {
    auto box = NewMBox(ctx(), kUser, true);
    ASSERT_TRUE(box) << box.error().Text();
    (*box)->BeginDeliveries();
    ASSERT_TRUE((*box)->GetQuotaStanding(ctx()));
    Error err = (*box)->Deliver(ctx(),
                                {.MID = "m",
                                 .Sender = "a@b.org",
                                 .Rcpt = "bob@ex.com",
                                 .Body = Message(1000)},
                                {.DestDir = "INBOX", .CopyToDir = {"Work"}});
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE((*box)->EndDeliveries(ctx()));
    EXPECT_EQ((*box)->MbUsage(ctx()).value(),
              (SumOverRows(inbox_dir_).bytes + 2 * 4096) / 1024);
    ASSERT_FALSE((*box)->Close(ctx()));
  }
  EXPECT_EQ(plugin_mailstorage_maildir::mbox::DirReads(), reads);
  EXPECT_FALSE(std::filesystem::exists(Dir("Imported") + "/vorn_info.sqlite3"));
  for (const char* folder : {"INBOX", "Work"}) {
    auto info = Box().FolderStatus(ctx(), folder, {"MESSAGES"});
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->Exists, 4u) << folder;
  }
}

// One reading of the usage answers as the two checks of a delivery, each
// reading it afresh, did: the notice from 90 %, the refusal from 100 % of
// the 1024 KB quota. Bytes delivered in a batch count before their rows.
TEST_F(PluginTest, QuotaStandingOfDeliveries) {
  SetQuotaMB(1);
  MBox& box = Box();
  struct Case {
    size_t bytes;  // delivered before the check
    bool batched;
    int64_t percent;
    bool reached, exceeded;
  };
  for (const Case& c : std::vector<Case>{
           {0, false, 0, false, false},
           {922 * 1024 - 100, false, 89, false, false},
           {80, false, 89, false, false},
           {20, true, 90, true, false},
           {101 * 1024, false, 99, true, false},
           {1024 - 20, true, 99, true, false},
           {20, false, 100, true, true},
       }) {
    SCOPED_TRACE(c.bytes);
    if (c.batched) box.BeginDeliveries();
    if (c.bytes > 0) {
      Error err = box.Deliver(ctx(),
                              {.MID = "m",
                               .Sender = "a@b.org",
                               .Rcpt = "bob@ex.com",
                               .Body = Message(c.bytes)},
                              {});
      ASSERT_FALSE(err) << err.Text();
    }
    for (bool ended : {false, true}) {
      if (ended && c.batched) {
        ASSERT_FALSE(box.EndDeliveries(ctx()));
      }
      auto standing = box.GetQuotaStanding(ctx());
      ASSERT_TRUE(standing) << standing.error().Text();
      EXPECT_EQ(standing->percent, c.percent);
      EXPECT_EQ(standing->thresholdReached, c.reached);
      EXPECT_EQ(standing->exceeded, c.exceeded);
      EXPECT_EQ(box.IsQuotaThresholdReached(ctx()).value(),
                std::pair(c.reached, c.percent));
      EXPECT_EQ(box.IsQuotaExceeded(ctx()).value(), c.exceeded);
    }
    EXPECT_EQ(SumOverRows(inbox_dir_).bytes / 1024 * 100 / 1024, c.percent);
  }
}

}  // namespace
}  // namespace vorn::mbox
