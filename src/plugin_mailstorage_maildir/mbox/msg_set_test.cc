#include "plugin_mailstorage_maildir/mbox/msg_set.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>

#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder_fixture.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/sql/conn.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

namespace fs = std::filesystem;

class MsgSetTest : public FolderFixture {
 protected:
  // A folder of `count` messages with UIDs 1..count.
  void Fill(int count) {
    dir_ = root_ + "/f";
    for (int n = 1; n <= count; ++n) PutFile(dir_ + "/cur", Mid(n) + ":2,");
    f_ = Open(dir_);
    ASSERT_TRUE(f_);
  }
  // "num/uid" of every selected record.
  std::vector<std::string> Select(const std::string& set, bool uid) {
    std::vector<std::string> out;
    auto iter = newInfoIter(ctx(), set, *f_, uid);
    EXPECT_TRUE(iter) << iter.error().Text();
    if (!iter) return out;
    while ((*iter)->Next()) {
      const auto& rec = (*iter)->Val();
      EXPECT_EQ(rec.Params.at("path"), dir_ + "/cur/" + rec.Mid + ":2,");
      out.push_back(std::to_string(rec.Num) + "/" + std::to_string(rec.Uid));
    }
    return out;
  }

  std::string dir_;
  std::shared_ptr<folder> f_;
};

using V = std::vector<std::string>;

TEST_F(MsgSetTest, SetsOverFiveMessages) {
  Fill(5);
  struct Case {
    const char* set;
    V want;
  } cases[] = {
      {"1:*", {"1/1", "2/2", "3/3", "4/4", "5/5"}},
      {"5:3", {"3/3", "4/4", "5/5"}},
      {"*:2", {"2/2", "3/3", "4/4", "5/5"}},
      {"7", {}},
      {"2:9", {"2/2", "3/3", "4/4", "5/5"}},
      {"3,x", {"3/3"}},
      {"1:2:3", {}},
      {"4,2,4", {"2/2", "4/4"}},
      {"4:5,1,2:3,5", {"1/1", "2/2", "3/3", "4/4", "5/5"}},
      {"", {}},
      {"-1,+2,2x,1:y", {}},
      {"18446744073709551616", {}},
  };
  for (const Case& c : cases) {
    for (bool uid : {false, true}) {
      EXPECT_EQ(Select(c.set, uid), c.want) << c.set << " uid=" << uid;
    }
  }
}

TEST_F(MsgSetTest, UidNumberingAndMissingFiles) {
  Fill(5);
  // The highest message is expunged: "*" is UIDNEXT - 1, which is gone.
  ASSERT_FALSE(info::DelInfo(ctx(), Mid(5), f_->conn()));
  fs::remove(dir_ + "/cur/" + Mid(5) + ":2,");
  EXPECT_EQ(Select("*", true), V{});
  EXPECT_EQ(Select("900:*", true), V{});
  EXPECT_EQ(Select("3:*", true), (V{"3/3", "4/4"}));
  EXPECT_EQ(Select("*", false), (V{"4/4"}));

  // A file gone from cur/ takes its row with it: the others are numbered
  // anew.
  fs::remove(dir_ + "/cur/" + Mid(2) + ":2,");
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/3", "3/4"}));
  EXPECT_EQ(Select("2", true), V{});
}

TEST_F(MsgSetTest, EmptyFolderSelectsNothing) {
  Fill(0);
  for (const char* set : {"1:*", "*", "1", "1,2:3"}) {
    for (bool uid : {false, true}) {
      EXPECT_EQ(Select(set, uid), V{}) << set;
    }
  }
}

TEST_F(MsgSetTest, ListingFollowsChangesOfCur) {
  Fill(3);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2", "3/3"}));
  // Old enough for the listing to be kept.
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes((dir_ + "/cur").c_str(), old), 0);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2", "3/3"}));
  // Removing a file changes the directory: the next iterator sees it.
  fs::remove(dir_ + "/cur/" + Mid(3) + ":2,");
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2"}));
  // Put back, it is a message again, under a new UID.
  PutFile(dir_ + "/cur", Mid(3) + ":2,");
  ASSERT_EQ(::utimes((dir_ + "/cur").c_str(), old), 0);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2", "3/4"}));
}

TEST_F(MsgSetTest, KeptIndexFollowsChangesOfTheDatabase) {
  Fill(4);
  // Old enough for the listing, and so the index read with it, to be kept.
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes((dir_ + "/cur").c_str(), old), 0);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2", "3/3", "4/4"}));
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/2", "3/3", "4/4"}));

  // A message removed through this connection, and one through another
  // (another session), while cur/ keeps its time: the rows tell.
  // The kept row count follows both too.
  EXPECT_EQ(*f_->GetCurrentMsgCount(), 4u);
  auto expunge = [&](int n, sqlite3* conn) {
    fs::remove(dir_ + "/cur/" + Mid(n) + ":2,");
    ASSERT_FALSE(info::DelInfo(ctx(), Mid(n), conn));
    ASSERT_EQ(::utimes((dir_ + "/cur").c_str(), old), 0);
  };
  expunge(2, f_->conn());
  EXPECT_EQ(*f_->GetCurrentMsgCount(), 3u);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/3", "3/4"}));
  auto other = GetInfoDB(ctx(), dir_);
  ASSERT_TRUE(other);
  expunge(4, *other);
  sql::Close(*other);
  EXPECT_EQ(*f_->GetCurrentMsgCount(), 2u);
  EXPECT_EQ(Select("1:*", false), (V{"1/1", "2/3"}));
  EXPECT_EQ(Select("*", true), V{});
}

TEST(SetConditionTest, ParsedNumbers) {
  setConditionGenerator gen;
  gen.parse(context::Context::Background(), "4,1,9:*,2:3,7", 8);
  EXPECT_EQ(gen.nums, (std::vector<uint64_t>{4, 1, 7}));
  EXPECT_EQ(gen.ranges,
            (std::vector<std::pair<uint64_t, uint64_t>>{{8, 8}, {2, 3}}));
  setConditionGenerator none;
  none.parse(context::Context::Background(), "1:*", 0);
  EXPECT_TRUE(none.nums.empty());
  EXPECT_TRUE(none.ranges.empty());
}

TEST(IsMsgSetTest, Texts) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"1:5,7", true}, {"1:*", true},   {"*", true},    {"\u0661:\u0663", true},
      {"", false},     {"1:5a", false}, {"ALL", false}, {"1 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isMsgSet(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
