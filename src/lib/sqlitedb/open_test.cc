#include "lib/sqlitedb/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {
namespace {

namespace fs = std::filesystem;

class OpenPlainTest : public ::testing::Test {
 protected:
  OpenPlainTest() {
    char tmpl[] = "/tmp/vorn-sqlitedb-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/db.sqlite3";
  }
  ~OpenPlainTest() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

// A new file is the owner's alone, also where it is made through a link
// that leads to it before it is there, and so are the files beside it.
TEST_F(OpenPlainTest, NewFileIsPrivate) {
  const std::string linked = dir_ + "/linked.sqlite3";
  const std::string target = dir_ + "/sub/target.sqlite3";
  fs::create_directory(dir_ + "/sub");
  fs::create_symlink("sub/target.sqlite3", linked);
  const struct {
    std::string opened, made;
  } cases[] = {{path_, path_}, {linked, target}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    auto conn = OpenPlain(c.opened);
    ASSERT_TRUE(conn) << conn.error().Text();
    for (std::string_view sql :
         {"pragma journal_mode = wal", "create table t(x)",
          "insert into t values(1)"}) {
      ASSERT_FALSE(ExecOnce(*conn, sql)) << sql;
    }
    for (const std::string& file : {c.made, c.made + "-wal", c.made + "-shm"}) {
      struct stat st;
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    sqlite3_close(*conn);
  }
}

// A second connection opened in this process keeps the first one's locks:
// another process that opens and closes the database afterwards is not its
// last user and leaves the write-ahead journal in place.
TEST_F(OpenPlainTest, SecondConnectionKeepsTheFirstOnesLocks) {
  auto first = OpenPlain(path_);
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_FALSE(ExecOnce(*first, "pragma journal_mode = wal"));
  ASSERT_FALSE(ExecOnce(*first, "create table t(x)"));
  auto second = OpenPlain(path_);
  ASSERT_TRUE(second) << second.error().Text();

  const std::string other =
      "/usr/bin/python3 -c \"import sqlite3; c = sqlite3.connect('" + path_ +
      "'); c.execute('select count(*) from t').fetchall(); c.close()\"";
  ASSERT_EQ(std::system(other.c_str()), 0);
  EXPECT_TRUE(fs::exists(path_ + "-wal"));
  EXPECT_TRUE(fs::exists(path_ + "-shm"));
  // What the first connection writes reaches other connections.
  ASSERT_FALSE(ExecOnce(*first, "insert into t values (1)"));
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(*second, "select count(*) from t", -1, &stmt, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(*second);
  sqlite3_close(*first);
}

}  // namespace
}  // namespace vorn::sqlitedb
