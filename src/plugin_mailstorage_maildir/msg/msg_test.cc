/*
 * Checks, on a fresh index per test, that the first cached texts of a message survive later stores
 * and that a text for an unknown message is an error.
 */
#include "plugin_mailstorage_maildir/msg/msg.h"

#include <gtest/gtest.h>

#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"

namespace vorn::plugin_mailstorage_maildir::msg {
namespace {

using mbox::TestIndex;

TEST(MsgCacheTest, FirstStoredTextsStay) {
  TestIndex index;
  const auto& ctx = index.ctx();
  sqlite3* conn = index.conn();
  uint64_t uid = info::AddInfo(ctx, "1.a", 1, 1, conn).value();

  // Nothing is cached yet: the getters must answer nullopt here, not an empty text.
  EXPECT_EQ(GetMsgStruct(ctx, uid, conn).value(), std::nullopt);
  EXPECT_EQ(GetMsgEnvelope(ctx, uid, conn).value(), std::nullopt);

  ASSERT_FALSE(SetMsgStruct(ctx, uid, "A", "B", conn));
  ASSERT_FALSE(SetMsgStruct(ctx, uid, "C", "D", conn));
  ASSERT_FALSE(SetMsgEnvelope(ctx, uid, "E", conn));
  ASSERT_FALSE(SetMsgEnvelope(ctx, uid, "F", conn));

  auto forms = GetMsgStruct(ctx, uid, conn).value();
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->Short, "A");
  EXPECT_EQ(forms->Full, "B");
  EXPECT_EQ(GetMsgEnvelope(ctx, uid, conn).value(), "E");
}

TEST(MsgCacheTest, TextOfAnUnknownMessageIsRefused) {
  TestIndex index;
  // No message was added, so UID 99 has no row in `info`. The setter must report that and leave no
  // stray row behind.
  EXPECT_TRUE(SetMsgEnvelope(index.ctx(), 99, "E", index.conn()));
  EXPECT_EQ(index.Int("select count(*) from envelope"), 0);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::msg
