/*
 * Exercises the message rows of a folder index through a temporary index: adding, deleting and
 * making rows from files. Most checks concern two promises that readers build on, namely that a
 * UID is not given out twice, and that the rows' key moves when rows come or go but stays put when
 * a call changes nothing. Error results convert to true on failure, which is why successful calls
 * that return one stand in ASSERT_FALSE.
 */
#include "plugin_mailstorage_maildir/info/info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::info {
namespace {

using mbox::TestIndex;

TEST(AddInfoTest, SameMidGivesSameUidAndKeepsTheRow) {
  TestIndex index;
  auto first = AddInfo(index.ctx(), "100.1-a", 100, 10, index.conn());
  auto again = AddInfo(index.ctx(), "100.1-a", 200, 20, index.conn());
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(*again, 1u);
  // 100 + 10 from the first call; had the second overwritten the row, this would be 220.
  EXPECT_EQ(index.Int("select time + size from info"), 110);
  EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value(), 2u);
}

TEST(AddInfoTest, UidsNeverRepeat) {
  TestIndex index;
  auto add = [&](const std::string& mid) {
    // A failed add turns into 0, which none of the expected UIDs equals.
    return AddInfo(index.ctx(), mid, 1, 1, index.conn()).value_or(0);
  };
  EXPECT_EQ(add("1.a"), 1u);
  EXPECT_EQ(add("1.b"), 2u);
  EXPECT_EQ(add("1.c"), 3u);
  // The highest UID goes first, then every row.
  ASSERT_FALSE(DelInfo(index.ctx(), "1.c", index.conn()));
  // UID 3 was the highest and is gone, yet the next one is 4: numbering goes on from the highest
  // ever given, not from the highest present.
  EXPECT_EQ(add("1.d"), 4u);
  for (const char* mid : {"1.a", "1.b", "1.d"}) {
    ASSERT_FALSE(DelInfo(index.ctx(), mid, index.conn()));
  }
  // The table is empty by now, so the next UID can only come from what the database itself
  // remembers across the reopening.
  index.Reopen();
  EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value(), 5u);
  // A name that had UID 1 before comes back as a new message with UID 5.
  EXPECT_EQ(add("1.a"), 5u);
}

TEST(DelInfoTest, RemovesTheMessagesMapAndCacheRowsOnly) {
  TestIndex index;
  const auto& ctx = index.ctx();
  sqlite3* conn = index.conn();
  for (const char* mid : {"1.gone", "1.kept"}) {
    uint64_t uid = AddInfo(ctx, mid, 1, 1, conn).value();
    ASSERT_FALSE(msg::SetMsgEnvelope(ctx, uid, "env", conn));
    ASSERT_FALSE(msg::SetMsgStruct(ctx, uid, "short", "full", conn));
    // The map row is inserted by hand, with the UID as its sequence number, so that there is
    // something for the delete to take along.
    index.Exec("insert into num_uid_map(num, uid) values(" +
               std::to_string(uid) + ", " + std::to_string(uid) + ")");
  }
  ASSERT_FALSE(DelInfo(ctx, "1.gone", conn));
  ASSERT_FALSE(DelInfo(ctx, "1.unknown", conn));
  for (const char* table : {"info", "num_uid_map", "envelope", "structure"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(index.Int(std::string("select count(*) from ") + table), 1);
  }
  // "1.gone" had UID 1 and "1.kept" UID 2, so the rows left must be those of UID 2.
  EXPECT_EQ(index.Int("select uid from num_uid_map"), 2);
  EXPECT_TRUE(msg::GetMsgEnvelope(ctx, 2, conn).value().has_value());
  EXPECT_FALSE(msg::GetMsgEnvelope(ctx, 1, conn).value().has_value());
}

TEST(AddInfosTest, AddsInOrderKeepsKnownRowsAndMovesTheKeyOnce) {
  TestIndex index;
  const auto& ctx = index.ctx();
  ASSERT_TRUE(AddInfo(ctx, "1.known", 1, 1, index.conn()));
  auto before = RowsKey(ctx, index.conn());
  ASSERT_TRUE(before);
  auto uids = AddInfos(ctx, {{"2.b", 2, 20}, {"1.known", 9, 9}, {"3.c", 3, 30}},
                       index.conn());
  ASSERT_TRUE(uids) << uids.error().Text();
  // The known name in the middle answers its old UID 1, while the new names around it take 2 and
  // 3.
  EXPECT_EQ(*uids, (std::vector<uint64_t>{2, 1, 3}));
  // Still 1 + 1; the 9 and 9 given for the known name were ignored.
  EXPECT_EQ(index.Int("select time + size from info where uid = 1"), 2);
  auto after = RowsKey(ctx, index.conn());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->validity, before->validity);
  // Two rows were added, but the batch counts as a single step.
  EXPECT_EQ(after->version, before->version + 1);
  EXPECT_EQ(after->next, 4u);
  // Only known names: nothing moves.
  ASSERT_TRUE(AddInfos(ctx, {{"2.b", 2, 20}}, index.conn()));
  EXPECT_EQ(RowsKey(ctx, index.conn()).value(), *after);
}

TEST(DelInfosTest, RemovesRowsWithTheirTextsAndMovesTheKeyWhenOneWent) {
  TestIndex index;
  const auto& ctx = index.ctx();
  sqlite3* conn = index.conn();
  for (const char* mid : {"1.a", "1.b"}) {
    uint64_t uid = AddInfo(ctx, mid, 1, 1, conn).value();
    ASSERT_FALSE(msg::SetMsgEnvelope(ctx, uid, "env", conn));
  }
  auto before = RowsKey(ctx, conn).value();
  // UID 1 exists and 99 does not; the missing one neither fails the call nor keeps the other from
  // being removed.
  ASSERT_FALSE(DelInfos(ctx, {1, 99}, conn));
  EXPECT_EQ(index.Int("select count(*) from info"), 1);
  EXPECT_EQ(index.Int("select count(*) from envelope"), 1);
  auto after = RowsKey(ctx, conn).value();
  EXPECT_NE(after, before);
  ASSERT_FALSE(DelInfos(ctx, {99}, conn));
  // Nothing was removed, so the whole key is unchanged.
  EXPECT_EQ(RowsKey(ctx, conn).value(), after);
}

TEST(GetInfoTest, MakesAMissingRowFromTheFile) {
  struct Case {
    std::string mid;
    bool file;
    bool ok;
  } cases[] = {
      {"1700000000.5-abc", true, true},
      {"1700000000", true, true},  // no "." at all: the whole name
      {"x1700000000.5-abc", true, false},
      {".5-abc", true, false},
      {"1700000000.6-abc", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mid);
    TestIndex index;
    std::string path = index.dir() + "/" + c.mid + ":2,S";
    // The stream is a temporary that is closed at the end of this statement, so all 42 bytes are
    // in the file before GetInfo asks for its size.
    if (c.file) std::ofstream(path) << std::string(42, 'x');
    auto row = GetInfo(index.ctx(), c.mid, path, index.conn());
    EXPECT_EQ(row.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(row->Uid, 1u);
      EXPECT_EQ(row->Time, 1700000000);
      EXPECT_EQ(row->Size, 42);
    }
    // Neither a bad name nor a missing file may leave a row behind.
    EXPECT_EQ(index.Int("select count(*) from info"), c.ok ? 1 : 0);
  }
}

TEST(GetInfoTest, KnownMidAnswersItsRowWithoutTheFile) {
  TestIndex index;
  ASSERT_TRUE(AddInfo(index.ctx(), "5.1-a", 7, 70, index.conn()));
  // The path does not exist, so success shows that the file was not consulted. The time is the
  // stored 7, not the 5 that the name begins with.
  auto row = GetInfo(index.ctx(), "5.1-a", "/nonexistent", index.conn());
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->Uid, 1u);
  EXPECT_EQ(row->Time, 7);
  EXPECT_EQ(row->Size, 70);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::info
