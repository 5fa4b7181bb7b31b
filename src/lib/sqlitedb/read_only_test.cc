// Reading a database file without changing it or the files beside it, and
// telling a writer of it.
#include "lib/sqlitedb/read_only.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "testing/files.h"

namespace vorn::sqlitedb {
namespace {

using std::chrono::milliseconds;

// A fresh directory for one test's database.
class Dir : public testing::TempDir {
 public:
  Dir() : TempDir("vorn-sqlite-ro") {}
};

// Every file in the directory `dir`, with a digest of its bytes; a -shm
// file only by its name, since every reader of a write-ahead database writes
// its marks into the shared index.
std::map<std::string, size_t> Files(const std::string& dir) {
  std::map<std::string, size_t> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[name] =
        name.ends_with("-shm") ? 0 : std::hash<std::string>()(bytes.str());
  }
  return out;
}

// A connection of another program's, for writing.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    sqlite3_open(path.c_str(), &conn_);
  }
  ~Writer() {
    if (conn_ != nullptr) sqlite3_close(conn_);
  }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(conn_, sql.c_str(), nullptr, nullptr, &msg),
              SQLITE_OK)
        << (msg ? msg : "");
  }
  // Closes as a writer that was killed would leave it: the -wal file with
  // its frames and the -shm file in place.
  void CloseKilled() {
    sqlite3_db_config(conn_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(std::exchange(conn_, nullptr));
  }

 private:
  sqlite3* conn_ = nullptr;
};

int64_t Count(sqlite3* conn) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, "select count(*) from t", -1, &stmt, nullptr);
  int64_t n = -1;
  if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return n;
}

constexpr char kThreeRows[] =
    "create table t (x); insert into t values (1), (2), (3)";

TEST(OpenReadOnlyTest, ReadsTheDatabaseAndLeavesEveryFileAsItWas) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a rollback-journal database",
       [](const std::string& path) { Writer(path).Exec(kThreeRows); }},
      {"a write-ahead database whose last connection closed",
       [](const std::string& path) {
         Writer(path).Exec(std::string("pragma journal_mode = wal;") +
                           kThreeRows);
       }},
      {"a write-ahead database whose writer was killed",
       [](const std::string& path) {
         Writer writer(path);
         writer.Exec(std::string("pragma journal_mode = wal;") + kThreeRows);
         writer.CloseKilled();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir dir;
    // Named through a link, as a chosen file may be, to a name with the
    // bytes that an SQLite URI reads as more than themselves.
    const std::string real = dir.path() + "/real ?#%41";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, dir.path() + "/link");
    c.make(real + "/x.db");
    const auto before = Files(real);
    auto conn = OpenReadOnly(dir.path() + "/link/x.db", milliseconds(0));
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_EQ(Count(*conn), 3);
    auto writer = WriterPresent(*conn, milliseconds(0));
    ASSERT_TRUE(writer) << writer.error().Text();
    EXPECT_FALSE(*writer);
    EXPECT_EQ(sqlite3_close(*conn), SQLITE_OK);
    EXPECT_EQ(Files(real), before);
  }
}

// A write transaction of another connection is told in either journal
// mode, and is no more once it ends.
TEST(WriterPresentTest, TellsAWriteTransactionOfAnotherConnection) {
  for (const char* mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    Dir dir;
    const std::string path = dir.path() + "/x.db";
    Writer writer(path);
    writer.Exec(std::string("pragma journal_mode = ") + mode + ";" +
                kThreeRows);
    auto conn = OpenReadOnly(path, milliseconds(0));
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_EQ(Count(*conn), 3);
    writer.Exec("begin immediate; insert into t values (4)");
    auto during = WriterPresent(*conn, milliseconds(0));
    writer.Exec("commit");
    auto after = WriterPresent(*conn, milliseconds(0));
    sqlite3_close(*conn);
    ASSERT_TRUE(during && after);
    EXPECT_TRUE(*during);
    EXPECT_FALSE(*after);
  }
}

}  // namespace
}  // namespace vorn::sqlitedb
