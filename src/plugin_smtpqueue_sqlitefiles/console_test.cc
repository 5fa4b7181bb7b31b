// The console's queue operations over a real queue directory and index.
#include "plugin_smtpqueue_sqlitefiles/console.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_smtpqueue_sqlitefiles/test_env.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using testutil::QueueEnv;

// Queues one item per recipient, each received one second after the one
// before, and gives item i the retry count `retries[i]` (0 when absent).
void Fill(QueueEnv& q, const std::vector<std::string>& rcpts,
          const std::vector<int> retries = {}) {
  // A failed ASSERT here leaves only this helper, not the test that called it; the test then goes
  // on with fewer items.
  for (size_t i = 0; i < rcpts.size(); ++i) {
    ASSERT_FALSE(q.Add("Subject: x\r\n\r\nbody\r\n", rcpts[i]));
    // Finds the new row by its recipient, so the addresses in one call have to be distinct and
    // free of single quotes.
    q.Sql("update queue set recv_time = " + std::to_string(1000 + i) +
          ", retry_count = " +
          std::to_string(i < retries.size() ? retries[i] : 0) +
          " where rcpt_email = '" + rcpts[i] + "'");
  }
}

// Keeps the order of the items, so comparing the result also checks the sorting.
std::vector<std::string> Rcpts(const std::vector<vorntypes::QueueItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.RcptEmail);
  return out;
}

// Uses the address as search text and takes the oldest match. Because the limit is 1, the check
// notices a missing item but not a second match, so the address must not be part of another one in
// the queue.
std::string IdOf(QueueEnv& q, const std::string& rcpt) {
  auto items = getSearchItemsChunk(q.ctx(), rcpt, 0, 1);
  EXPECT_TRUE(items && items->size() == 1) << rcpt;
  return items && !items->empty() ? items->front().QId : "";
}

TEST(QueueConsoleTest, EmptyQueueCountsZeroAndHasAnEmptyFirstPage) {
  // The queue object is not opened here, so the console calls have to manage with handles of their
  // own.
  QueueEnv q(/*open=*/false);
  auto status = queueStatus(q.ctx());
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->all, 0);
  EXPECT_EQ(status->fresh, 0);
  EXPECT_EQ(status->waiting, 0);
  // The fallback differs from the expected number, so a failed call shows up as a mismatch instead
  // of passing as 0.
  EXPECT_EQ(itemsCount(q.ctx()).value_or(99), 0u);
  auto page = getItemsChunk(q.ctx(), 0, kConsolePageSize);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->empty());
  // An Error tests true when something failed; having nothing to delete counts as success.
  EXPECT_FALSE(clearQueue(q.ctx(), true));
}

TEST(QueueConsoleTest, RetryLowersOnlyWaitingCountsAndMakesThemDue) {
  QueueEnv q;
  Fill(q, {"new@example.com", "waiting@example.com", "other@example.com"},
       {0, 3, 2});
  // A nonzero time on every row lets the test tell a row that was made due (0) from one left alone
  // (5000).
  q.Sql("update queue set last_try_time = 5000");
  auto status = queueStatus(q.ctx());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->all, 3);
  EXPECT_EQ(status->fresh, 1);
  EXPECT_EQ(status->waiting, 2);

  auto row = [&](const std::string& rcpt, const char* col) {
    return q.SqlInt(std::string("select ") + col +
                    " from queue where rcpt_email = '" + rcpt + "'");
  };
  // Only this item moves, from 3 to 2; the other waiting item stays at 2 until retryAll.
  ASSERT_FALSE(retryItem(q.ctx(), IdOf(q, "waiting@example.com")));
  EXPECT_EQ(row("waiting@example.com", "retry_count"), 2);
  EXPECT_EQ(row("waiting@example.com", "last_try_time"), 0);
  // A new item is already due: its count never goes below 0.
  ASSERT_FALSE(retryItem(q.ctx(), IdOf(q, "new@example.com")));
  EXPECT_EQ(row("new@example.com", "retry_count"), 0);
  EXPECT_EQ(row("new@example.com", "last_try_time"), 5000);
  EXPECT_FALSE(retryItem(q.ctx(), "no-such-id"));

  // Both waiting items now go from 2 to 1, one of them for the second time, while the new item
  // stays at 0.
  ASSERT_FALSE(retryAll(q.ctx()));
  EXPECT_EQ(row("waiting@example.com", "retry_count"), 1);
  EXPECT_EQ(row("other@example.com", "retry_count"), 1);
  EXPECT_EQ(row("other@example.com", "last_try_time"), 0);
  EXPECT_EQ(row("new@example.com", "retry_count"), 0);
}

TEST(QueueConsoleTest, ClearRemovesRowsAndSpoolFilesSkippingMissingOnes) {
  QueueEnv q;
  Fill(q, {"new@example.com", "w1@example.com", "w2@example.com"}, {0, 1, 4});
  // Reads the file name over a plain SQLite connection, independent of the console code under
  // test. It answers an empty string when no row matches.
  auto spool_of = [&](const std::string& rcpt) {
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open(q.DbPath().c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "select file_name from queue where rcpt_email = ?",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, rcpt.c_str(), -1, SQLITE_TRANSIENT);
    std::string name;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return name;
  };
  std::string new_file = spool_of("new@example.com");
  ASSERT_FALSE(new_file.empty());
  // One waiting item's file is already gone.
  std::filesystem::remove(q.SpoolDir() + "/" + spool_of("w1@example.com"));

  // Covers both kinds of waiting item at once: w1 has lost its file and w2 still has one. The
  // missing file must not turn into an error, and the new item must keep its row and its file.
  ASSERT_FALSE(clearQueue(q.ctx(), /*all=*/false));
  EXPECT_EQ(itemsCount(q.ctx()).value_or(0), 1u);
  EXPECT_EQ(q.SpoolFiles(), std::set<std::string>{new_file});

  EXPECT_FALSE(clearItem(q.ctx(), "no-such-id"));
  ASSERT_FALSE(clearItem(q.ctx(), IdOf(q, "new@example.com")));
  // Zero is expected here, so the fallback is 1; with 0 a failed count would pass.
  EXPECT_EQ(itemsCount(q.ctx()).value_or(1), 0u);
  EXPECT_TRUE(q.SpoolFiles().empty());

  // A file that cannot be removed is reported and stops none of the
  // others; every row goes.
  Fill(q, {"a@example.com", "b@example.com", "c@example.com"});
  const std::string stuck = spool_of("a@example.com");
  std::filesystem::remove(q.SpoolDir() + "/" + stuck);
  // Puts a directory with content in place of the spool file, which makes a removal that works on
  // a missing or plain file fail.
  std::filesystem::create_directories(q.SpoolDir() + "/" + stuck + "/x");
  // The error concerns the file only. The rows were committed before it, so the count below is 0
  // although the call failed.
  EXPECT_TRUE(clearQueue(q.ctx(), /*all=*/true));
  EXPECT_EQ(itemsCount(q.ctx()).value_or(1), 0u);
  EXPECT_EQ(q.SpoolFiles(), std::set<std::string>{stuck});
}

TEST(QueueConsoleTest, PagesRunByReceiveTimeOldestFirst) {
  QueueEnv q;
  std::vector<std::string> rcpts;
  for (int i = 0; i < 60; ++i) {
    rcpts.push_back("u" + std::to_string(i) + "@example.com");
  }
  // Received in the reverse of the order they were added.
  Fill(q, rcpts);
  // Item 59 gets the time 1941 and item 0 gets 2000, so the oldest is the one added last. An order
  // by insertion would fail the test.
  for (int i = 0; i < 60; ++i) {
    q.Sql("update queue set recv_time = " + std::to_string(2000 - i) +
          " where rcpt_email = '" + rcpts[i] + "'");
  }
  auto page2 = getItemsChunk(q.ctx(), kConsolePageSize, kConsolePageSize);
  ASSERT_TRUE(page2);
  std::vector<std::string> want;
  // Sorted by time, the items run from 59 down to 0. Page 1 takes 59 to 10, which leaves 9 to 0
  // for page 2.
  for (int i = 9; i >= 0; --i) want.push_back(rcpts[i]);
  EXPECT_EQ(Rcpts(*page2), want);
  auto page1 = getItemsChunk(q.ctx(), 0, kConsolePageSize);
  ASSERT_TRUE(page1);
  ASSERT_EQ(page1->size(), 50u);
  EXPECT_EQ(page1->front().RcptEmail, rcpts[59]);
}

TEST(QueueConsoleTest, SearchMatchesSenderOrRecipientInAnyCase) {
  EXPECT_EQ(searchPattern("  alice \t example\n"), "%alice%example%");
  EXPECT_EQ(searchPattern(" \t "), "%%");

  QueueEnv q;
  // The last domain differs from "example" in one letter, exactly where the search "ex_mple.org"
  // has its wildcard, so that case must find both .org addresses.
  Fill(q, {"BOB@example.com", "carol@example.org", "bobby@example.net",
           "dave@exbmple.org"});
  struct Case {
    std::string search;
    std::vector<std::string> rcpts;
  } cases[] = {
      {" bob ", {"BOB@example.com", "bobby@example.net"}},
      {"ex_mple.org", {"carol@example.org", "dave@exbmple.org"}},
      {"carol   EXAMPLE", {"carol@example.org"}},
      // Every sender is from@example.com.
      {"FROM@",
       {"BOB@example.com", "carol@example.org", "bobby@example.net",
        "dave@exbmple.org"}},
      {"  ",
       {"BOB@example.com", "carol@example.org", "bobby@example.net",
        "dave@exbmple.org"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    auto items = getSearchItemsChunk(q.ctx(), c.search, 0, kConsolePageSize);
    ASSERT_TRUE(items) << c.search;
    EXPECT_EQ(Rcpts(*items), c.rcpts) << c.search;
    // List and count build their SQL separately; checking both for each search keeps them to the
    // same matches.
    EXPECT_EQ(searchItemsCount(q.ctx(), c.search).value_or(99), c.rcpts.size())
        << c.search;
  }
}

TEST(QueueConsoleTest, BulkOperationsReachEveryMatchOverSeveralPages) {
  QueueEnv q;
  std::vector<std::string> rcpts;
  std::vector<int> retries;
  // Makes 120 matches, which fill two pages of 50 and a third of 20. Those with an even number
  // wait with a count of 2 and the odd ones are new, so each page mixes 25 and 25 or 10 and 10.
  for (int i = 0; i < 120; ++i) {
    rcpts.push_back("bob" + std::to_string(i) + "@example.com");
    retries.push_back(i % 2 == 0 ? 2 : 0);
  }
  // Matches "bob" in neither sender nor recipient, and so shows whether a bulk operation reaches
  // beyond its search.
  rcpts.push_back("carol@example.com");
  retries.push_back(2);
  Fill(q, rcpts, retries);

  auto count = searchItemsCount(q.ctx(), "bob");
  ASSERT_TRUE(count);
  ASSERT_EQ(*count, 120u);
  // The 60 waiting matches must drop from 2 to exactly 1. A page handled twice would leave some at
  // 0, and a skipped page some at 2.
  ASSERT_FALSE(retryAllSearchItems(q.ctx(), "bob", *count));
  EXPECT_EQ(q.SqlInt("select count() from queue where rcpt_email like 'bob%' "
                     "and retry_count = 1 and last_try_time = 0"),
            60);
  EXPECT_EQ(q.SqlInt("select count() from queue where retry_count = 0"), 60);
  EXPECT_EQ(q.SqlInt("select retry_count from queue where rcpt_email = "
                     "'carol@example.com'"),
            2);

  // A page of its own first: the third page holds the last 20.
  ASSERT_FALSE(clearPageSearchItems(q.ctx(), "bob", 3));
  EXPECT_EQ(searchItemsCount(q.ctx(), "bob").value_or(0), 100u);
  // Received last of the matches, so it belongs to the third page and has to be gone.
  EXPECT_EQ(q.SqlInt("select count() from queue where rcpt_email = "
                     "'bob119@example.com'"),
            0);

  // A count of 100 gives two passes of 50, which must take all the remaining matches; only carol's
  // row and file are left.
  ASSERT_FALSE(clearAllSearchItems(q.ctx(), "bob", 100));
  EXPECT_EQ(itemsCount(q.ctx()).value_or(0), 1u);
  EXPECT_EQ(q.SpoolFiles().size(), 1u);
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles
