#include "lib/sqlitedb/kept_stmt.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {
namespace {

class KeptTest : public ::testing::Test {
 protected:
  KeptTest() {
    EXPECT_EQ(sqlite3_open(":memory:", &conn_), SQLITE_OK);
    EXPECT_FALSE(ExecOnce(conn_, "create table t(x)"));
    EXPECT_FALSE(ExecOnce(conn_, "insert into t values (1), (2), (3)"));
  }
  ~KeptTest() override {
    DropKept(conn_);
    EXPECT_EQ(sqlite3_close(conn_), SQLITE_OK);
  }

  size_t Open() const {
    size_t n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn_, nullptr); s != nullptr;
         s = sqlite3_next_stmt(conn_, s)) {
      ++n;
    }
    return n;
  }

  sqlite3* conn_ = nullptr;
};

// A loan gives back a statement that was reset, its bindings cleared, and
// the next loan of the text gets the same statement.
TEST_F(KeptTest, LoansReuseOneResetStatement) {
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = Kept(conn_, "select x from t where x >= ? order by x");
    ASSERT_TRUE(stmt) << stmt.error().Text();
    first = stmt->get();
    sqlitedb::Run run(*stmt);
    ASSERT_FALSE(run.Bind(int64_t{2}));
    auto row = run.Step();
    ASSERT_TRUE(row && *row);
    // Left part way through its rows: a read transaction is open.
    EXPECT_TRUE(StatementsInUse(conn_));
  }
  EXPECT_FALSE(sqlite3_stmt_busy(first));
  EXPECT_FALSE(StatementsInUse(conn_));
  EXPECT_EQ(Open(), 1u);
  auto again = Kept(conn_, "select x from t where x >= ? order by x");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first);
  sqlitedb::Run run(*again);
  // Unbound, the parameter is NULL: no row.
  auto row = run.Step();
  ASSERT_TRUE(row);
  EXPECT_FALSE(*row);
}

// A query run inside the rows of the same query gets a statement of its
// own; once both loans end one statement stays.
TEST_F(KeptTest, NestedLoanOfOneText) {
  constexpr const char* kSql = "select count(*) from t";
  {
    auto outer = Kept(conn_, kSql);
    ASSERT_TRUE(outer);
    sqlitedb::Run outer_run(*outer);
    ASSERT_TRUE(outer_run.Step().value_or(false));
    auto inner = Kept(conn_, kSql);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->get(), outer->get());
    EXPECT_EQ(Open(), 2u);
  }
  EXPECT_EQ(Open(), 1u);
  EXPECT_FALSE(StatementsInUse(conn_));
}

// Statements outside the set count as in use, running or not; a full set
// prepares further texts for each loan and keeps none of them.
TEST_F(KeptTest, ForeignStatementsAndAFullSet) {
  for (size_t i = 0; i < kKeptPerConnection + 5; ++i) {
    auto stmt = Kept(conn_, "select " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(Open(), kKeptPerConnection);
  EXPECT_FALSE(StatementsInUse(conn_));
  auto held = Prepare(conn_, "select 1");
  ASSERT_TRUE(held);
  EXPECT_TRUE(StatementsInUse(conn_));
}

// Dropping finalizes the set, so that the connection closes; a loan that
// ends afterwards finalizes its statement instead of keeping it.
TEST_F(KeptTest, DropLetsTheConnectionClose) {
  {
    auto kept = Kept(conn_, "select 1");
    ASSERT_TRUE(kept);
  }
  auto lent = Kept(conn_, "select 2");
  ASSERT_TRUE(lent);
  DropKept(conn_);
  EXPECT_EQ(Open(), 1u);
  { auto gone = std::move(*lent); }
  EXPECT_EQ(Open(), 0u);
}

TEST_F(KeptTest, FailedPrepareIsAnError) {
  auto stmt = Kept(conn_, "select * from missing");
  ASSERT_FALSE(stmt);
  EXPECT_NE(stmt.error().Text().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace vorn::sqlitedb
