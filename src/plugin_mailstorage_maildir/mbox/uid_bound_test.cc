#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/test_index.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/uids/bound.h"
#include "plugin_mailstorage_maildir/uids/uids.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;

int64_t Synchronous(TestIndex& index) {
  return index.Int("PRAGMA synchronous");
}

// Adds `n` rows of new names; answers the highest UID given.
uint64_t AddRows(TestIndex& index, int n) {
  static int named = 0;
  std::vector<info::NewRow> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({"1000.1-r" + std::to_string(++named), 1000, 10});
  }
  auto uids = info::AddInfos(index.ctx(), rows, index.conn());
  EXPECT_TRUE(uids) << uids.error().Text();
  return uids && !uids->empty() ? uids->back() : 0;
}

TEST(FlushedTransactionTest, OnlyItsCommitWaitsForTheDisk) {
  TestIndex index;
  // 1 is NORMAL: the index's own commits leave the log to the checkpoint.
  EXPECT_EQ(Synchronous(index), 1);
  int64_t inside = -1;
  Error err = sql::InFlushedTransaction(index.conn(), [&]() -> Error {
    inside = Synchronous(index);
    return {};
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(inside, 2);  // FULL
  EXPECT_EQ(Synchronous(index), 1);

  // A failing body leaves the setting as it was too.
  const Error failure = commerr::New("body failed");
  err = sql::InFlushedTransaction(index.conn(), [&] { return failure; });
  EXPECT_TRUE(commerr::Is(err, failure));
  EXPECT_EQ(Synchronous(index), 1);

  // Inside a transaction SQLite cannot change it: nothing runs.
  bool ran = false;
  err = sql::InSavepoint(index.conn(), [&]() -> Error {
    Error nested = sql::InFlushedTransaction(index.conn(), [&]() -> Error {
      ran = true;
      return {};
    });
    EXPECT_TRUE(commerr::Is(nested, sql::ErrInTransaction));
    auto free = uids::GivingUidsIfFree(index.conn(), 1000, [&]() -> Error {
      ran = true;
      return {};
    });
    EXPECT_TRUE(free && !*free);
    return {};
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(ran);
}

TEST(UidBoundTest, OpeningInAnotherBootMovesUidNextToTheBound) {
  struct Case {
    const char* name;
    int rows;       // rows given before
    int64_t below;  // the bound then
    bool sameBoot;
    uint64_t uidNext;  // after the opening
  };
  const Case cases[] = {
      {"same boot: nothing moves", 10, 50, true, 11},
      {"another boot: past every UID that may have been given", 10, 50, false,
       50},
      {"another boot, bound just past UIDNEXT", 10, 11, false, 11},
      {"another boot, folder that never held a message", 0, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestIndex index;
    AddRows(index, c.rows);
    index.Exec("update uid_bound set below = " + std::to_string(c.below) +
               (c.sameBoot ? "" : ", boot = 'an-earlier-boot'"));
    index.Reopen();
    EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value_or(0), c.uidNext);
    // Room again, in this boot, and an opening more moves nothing.
    const int64_t below = index.Int("select below from uid_bound");
    EXPECT_GT(below, static_cast<int64_t>(c.uidNext));
    EXPECT_EQ(index.Int("select count(*) from uid_bound where boot = '" +
                        uids::BootId() + "'"),
              1);
    index.Reopen();
    EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value_or(0), c.uidNext);
    EXPECT_EQ(index.Int("select below from uid_bound"), below);
  }
}

// Room made by a connection of this boot that did not open the folder
// (only openings settle it) leaves it to be settled still.
TEST(UidBoundTest, MakingRoomLeavesTheFolderToSettle) {
  TestIndex index;
  AddRows(index, 10);
  index.Exec("update uid_bound set below = 11, boot = 'an-earlier-boot'");
  Error err = uids::GivingUids(index.conn(), 5, [&]() -> Error {
    AddRows(index, 5);
    return uids::CheckBelowBound(index.conn());
  });
  ASSERT_FALSE(err) << err.Text();
  const int64_t below = index.Int("select below from uid_bound");
  index.Reopen();
  EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value_or(0),
            static_cast<uint64_t>(below));
}

TEST(UidBoundTest, UidsAreGivenBelowTheBoundOnly) {
  TestIndex index;
  // No room: the transaction moves the bound and gives.
  index.Exec("update uid_bound set below = 1");
  Error err = uids::GivingUids(index.conn(), 3, [&]() -> Error {
    AddRows(index, 3);
    return uids::CheckBelowBound(index.conn());
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(uids::UidNext(index.ctx(), index.conn()).value_or(0), 4u);
  EXPECT_EQ(index.Int("select below from uid_bound"),
            static_cast<int64_t>(3 + uids::kUidsAhead));

  // A transaction that gives beyond the bound never commits what it gave,
  // however often it is tried.
  int tries = 0;
  err = uids::GivingUids(index.conn(), 1, [&]() -> Error {
    ++tries;
    AddRows(index, static_cast<int>(uids::kUidsAhead) + 10);
    return uids::CheckBelowBound(index.conn());
  });
  EXPECT_TRUE(uids::IsBeyondBound(err));
  EXPECT_GT(tries, 1);
  EXPECT_EQ(index.Int("select count(*) from info"), 3);

  // One that met a bound another connection had reached meanwhile gives
  // again, once.
  tries = 0;
  err = uids::GivingUids(index.conn(), 1, [&]() -> Error {
    AddRows(index, 1);
    return ++tries == 1 ? commerr::Trace(uids::ErrBeyondBound) : Error();
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(index.Int("select count(*) from info"), 4);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::mbox
