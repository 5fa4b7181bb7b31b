/*
 * Checks the settings database file from two sides: through the Db that getSettingsDbDB returns,
 * and through a second handle (Cli or Peek) that shows what other connections see. Tests that
 * write wrap setParamStrings in the kept begin_immediate and commit statements. The compaction
 * tests replace the clock with a variable of the fixture, so that the one-day limit can be met to
 * the second.
 */
#include "plugin_settingsdb_sqlite/sqlite_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "lib/commerr/commerr.h"
#include "plugin_settingsdb_sqlite/funcs.h"
#include "plugin_settingsdb_sqlite/test_util.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

namespace fs = std::filesystem;
using testutil::Cli;
using testutil::DebugCtx;
using testutil::Peek;
using testutil::TempDir;

TEST(SettingsDbPathTest, JoinsAndCleans) {
  // In "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, so it
  // stays and gives "../b". In "/../a" the ".." stands at the root and is dropped.
  struct Case {
    std::string dir, want;
  } cases[] = {
      {"", "settingsdb.sqlite3"},
      {".", "settingsdb.sqlite3"},
      {"/var/lib/vorn", "/var/lib/vorn/settingsdb.sqlite3"},
      {"/var//lib/./vorn/", "/var/lib/vorn/settingsdb.sqlite3"},
      {"/a/b/../c", "/a/c/settingsdb.sqlite3"},
      {"/../a", "/a/settingsdb.sqlite3"},
      {"a/../../b", "../b/settingsdb.sqlite3"},
      {"data", "data/settingsdb.sqlite3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsDbPath(c.dir), c.want) << c.dir;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // A file that is missing gives mode 0, which fails the comparison with 0600 instead of passing
  // unnoticed.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(OpenTest, WalSchemaAndPrivateFiles) {
  TempDir dir;
  auto db = getSettingsDbDB(DebugCtx(), dir.path());
  ASSERT_TRUE(db) << db.error().Text();
  // A write, so that the write-ahead journal holds something.
  ASSERT_FALSE(Exec((*db)->stmts.begin_immediate));
  ASSERT_FALSE(setParamStrings(**db, "ServerName", {"mx.example.org"}));
  ASSERT_FALSE(Exec((*db)->stmts.commit));

  // WAL mode is recorded in the file itself, so another connection sees it too.
  EXPECT_EQ(Cli(dir.file(), "pragma journal_mode"), "wal\n");
  EXPECT_EQ(Cli(dir.file(), "select count(*) from system"), "1\n");
  // SQLite stores its own "CREATE UNIQUE INDEX" followed by the text from the index name on, so
  // "if not exists" is gone while the lower-case "on" and the line break remain.
  EXPECT_EQ(Cli(dir.file(),
                "select sql from sqlite_master where name = 'idx_names_name'"),
            "CREATE UNIQUE INDEX idx_names_name\non names(name)\n");
  // The words table, from and to are SQL keywords and have to be quoted to be read as column
  // names.
  EXPECT_EQ(Cli(dir.file(),
                "select \\\"table\\\", \\\"from\\\", \\\"to\\\", on_delete "
                "from pragma_foreign_key_list('param_values')"),
            "names|name_id|id|CASCADE\n");
  EXPECT_EQ(Cli(dir.file(),
                "select name from sqlite_master where type = 'index' and "
                "tbl_name = 'param_values'"),
            "idx_param_values_name_id_seq\n"
            "idx_param_values_name_id_str_value\n");

  // The -wal and -shm files exist here because db is still open; the last connection to close
  // would normally remove them.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(dir.file() + suffix), 0600u) << suffix;
  }
  // Nothing else is made in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            3);
}

TEST(OpenTest, ReopeningKeepsDataAndTheOneSystemRow) {
  TempDir dir;
  {
    auto db = getSettingsDbDB(DebugCtx(), dir.path());
    ASSERT_TRUE(db);
    ASSERT_FALSE(Exec((*db)->stmts.begin_immediate));
    ASSERT_FALSE(setParamStrings(**db, "k", {"v"}));
    ASSERT_FALSE(Exec((*db)->stmts.commit));
    // Close sets the connection to null, so the destructor that follows closes nothing a second
    // time.
    ASSERT_FALSE((*db)->Close());
  }
  auto db = getSettingsDbDB(DebugCtx(), dir.path());
  ASSERT_TRUE(db);
  Peek peek(dir.file());
  // MakeSchema adds a system row only when it counts none, so the second opening leaves the count
  // at 1.
  EXPECT_EQ(peek.Int("select count(*) from system"), 1);
  EXPECT_EQ(peek.Int("select count(*) from param_values"), 1);
}

TEST(OpenTest, FailsWithoutTheDirectoryAndCreatesNothing) {
  TempDir dir;
  std::string missing = dir.path() + "/missing";
  auto db = getSettingsDbDB(DebugCtx(), missing);
  ASSERT_FALSE(db);
  // Opening may create the database file, but not the directory it belongs in.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(OpenTest, NulInDirectoryIsRefused) {
  TempDir dir;
  // Cut at the NUL the path would name the directory itself as the file.
  std::string evil = dir.path() + std::string("\0x", 2);
  auto db = getSettingsDbDB(DebugCtx(), evil);
  ASSERT_FALSE(db);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Directory texts that SQLite would take for URIs with options open the
// plain file inside the directory of that name.
TEST(OpenTest, DirectoryTextIsAPlainPath) {
  TempDir dir;
  // SQLite recognises a URI only by "file:" at the start of the name, so the test uses relative
  // names. The working directory belongs to the whole process and is set back at the end.
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  for (std::string name :
       {"file:sub", "file:sub?mode=memory", "file:sub?mode=ro&vfs=unix-none"}) {
    fs::create_directory(name);
    auto db = getSettingsDbDB(DebugCtx(), name);
    ASSERT_TRUE(db) << name << ": " << db.error().Text();
    ASSERT_FALSE(Exec((*db)->stmts.begin_immediate));
    ASSERT_FALSE(setParamStrings(**db, "k", {name}));
    ASSERT_FALSE(Exec((*db)->stmts.commit));
    EXPECT_TRUE(fs::exists(fs::path(name) / "settingsdb.sqlite3")) << name;
    EXPECT_EQ(ModeOf(name + "/settingsdb.sqlite3"), 0600u) << name;
  }
  // Read as URIs, these names would lead to "sub"; its absence shows that the prefix was taken
  // literally.
  EXPECT_FALSE(fs::exists("sub"));
  fs::current_path(was);
}

TEST(OpenTest, PragmasOfTheConnection) {
  TempDir dir;
  auto db = getSettingsDbDB(DebugCtx(), dir.path());
  ASSERT_TRUE(db);
  // Both settings belong to a connection and are not stored in the file, so they are read on the
  // Db's own connection rather than through Peek.
  auto pragma = [&](const char* sql) {
    auto stmt = Prepare((*db)->conn(), sql);
    // The qualified name is needed because testing::Test has a member called Run, which lookup
    // inside a test body would find first.
    plugin_settingsdb_sqlite::Run run(*stmt);
    EXPECT_TRUE(run.Step().value_or(false)) << sql;
    return run.Int(0).value_or(-1);
  };
  EXPECT_EQ(pragma("pragma foreign_keys"), 1);
  EXPECT_EQ(pragma("pragma synchronous"), 1);  // NORMAL
}

TEST(OpenTest, WaitsForAnotherHandlesLock) {
  TempDir dir;
  {
    auto first = getSettingsDbDB(DebugCtx(), dir.path());
    ASSERT_TRUE(first) << first.error().Text();
  }
  // Another handle holds the write lock for a moment, as a sqlite3 shell
  // would: opening and writing wait for it instead of failing.
  Peek other(dir.file());
  // In WAL mode an exclusive transaction blocks writers as an immediate one does. It is held for
  // about 300 ms, well within the 5000 ms of kBusyTimeoutMs.
  ASSERT_EQ(other.Exec("begin exclusive"), "");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("commit");
  });
  auto db = getSettingsDbDB(DebugCtx(), dir.path());
  Error write = db ? Exec((*db)->stmts.begin_immediate) : Error{};
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the process.
  release.join();
  ASSERT_TRUE(db) << db.error().Text();
  ASSERT_FALSE(write) << write.Text();
  EXPECT_FALSE(setParamStrings(**db, "ServerName", {"mx.example.org"}));
  EXPECT_FALSE(Exec((*db)->stmts.commit));
}

// Compaction check, with the clock under the test's control.
class CompactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads now_ at each call, so a test moves time just by assigning to it.
    auto db = getSettingsDbDB(DebugCtx(), dir_.path(), [this] { return now_; });
    ASSERT_TRUE(db) << db.error().Text();
    db_ = std::move(*db);
    peek_ = std::make_unique<Peek>(dir_.file());
  }

  // Leaves free pages behind, which only a compaction gives back.
  void MakeGarbage() {
    peek_->Exec("begin; insert into names(name) values('big');");
    // Writes 2000 values of 500 digits, about 1 MB, so that deleting them empties whole pages.
    peek_->Exec(
        "with recursive n(i) as (select 1 union all select i + 1 from n "
        "where i < 2000) insert into param_values(name_id, seq, str_value) "
        "select (select id from names where name = 'big'), i, "
        "printf('%0500d', i) from n; commit;");
    // Deletes the values explicitly, since the cascade works only on connections that have
    // foreign_keys switched on.
    peek_->Exec(
        "delete from param_values where name_id in (select id from names "
        "where name = 'big'); delete from names where name = 'big'");
    ASSERT_GT(peek_->Int("pragma freelist_count"), 0);
  }

  Error ReadOperation() { return settingsDbVacuum(DebugCtx(), *db_); }

  // Members are destroyed in reverse order, so both database handles go before the clock value and
  // the directory they use.
  TempDir dir_;
  // A new system row takes its time from SQLite's clock, not from here, so tests that depend on
  // vacuum_time store their own value first.
  int64_t now_ = 1'700'000'000;
  std::unique_ptr<Db> db_;
  std::unique_ptr<Peek> peek_;
};

TEST_F(CompactionTest, DueOnlyWhenMoreThanADayOld) {
  MakeGarbage();
  const int64_t stored = now_ - 1000;
  peek_->Exec("update system set vacuum_time = " + std::to_string(stored));

  // The check asks whether stored < now - 86400. Here that is stored < stored, which is false; one
  // second later it is stored < stored + 1, and the file is compacted.
  now_ = stored + 86400;  // exactly a day: not yet due
  ASSERT_FALSE(ReadOperation());
  EXPECT_EQ(peek_->Int("select vacuum_time from system"), stored);
  EXPECT_GT(peek_->Int("pragma freelist_count"), 0);

  now_ = stored + 86401;
  ASSERT_FALSE(ReadOperation());
  EXPECT_EQ(peek_->Int("select vacuum_time from system"), now_);
  EXPECT_EQ(peek_->Int("pragma freelist_count"), 0);

  // The stored time is now current: the next operation does not compact.
  MakeGarbage();
  ASSERT_FALSE(ReadOperation());
  EXPECT_GT(peek_->Int("pragma freelist_count"), 0);
}

// A caller's operation never waits for a compaction, even an overdue one.
TEST_F(CompactionTest, OperationsNeverCompact) {
  MakeGarbage();
  peek_->Exec("update system set vacuum_time = 0");
  for (TxnMode mode : {TxnMode::kRead, TxnMode::kWrite}) {
    auto txn = Txn::Begin(DebugCtx(), db_.get(), mode);
    ASSERT_TRUE(txn) << txn.error().Text();
    ASSERT_FALSE(txn->Commit());
  }
  EXPECT_EQ(peek_->Int("select vacuum_time from system"), 0);
  EXPECT_GT(peek_->Int("pragma freelist_count"), 0);
}

TEST_F(CompactionTest, MissingSystemRowFailsTheCheck) {
  peek_->Exec("delete from system");
  // Without the row the check returns before its Commit, and the destructor of Txn rolls the
  // transaction back.
  Error err = settingsDbVacuum(DebugCtx(), *db_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(commerr::Is(err, ErrNoRows));
  // The failed check left no transaction open.
  EXPECT_TRUE(sqlite3_get_autocommit(db_->conn()));
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
