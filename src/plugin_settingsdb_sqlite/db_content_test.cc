// What a file is to the settings store, and the start that refuses what is
// no settings database of its own.
#include "plugin_settingsdb_sqlite/db_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "plugin_settingsdb_sqlite/funcs.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/test_util.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using testutil::DebugCtx;
using testutil::Peek;
using testutil::TempDir;

// Binary mode keeps the bytes as they are on disk, which the comparison before and after a start
// relies on; a file that cannot be opened reads as "".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `sql` on the database file `path`, made when missing.
void Make(const std::string& path, const std::string& sql) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &conn), SQLITE_OK);
  char* msg = nullptr;
  const int rc = sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &msg);
  // On success msg stays null, which a std::string must not be built from.
  std::string text = msg ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(conn);
  // Checked only after the close, because a failed ASSERT returns from the function at once and
  // would leave the connection open.
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

// The store's database in `dir`, as a start leaves it, holding `values`
// values so that its tables span many pages.
void MakeStore(const std::string& dir, int values = 0) {
  auto db = getSettingsDbDB(DebugCtx(), dir);
  ASSERT_TRUE(db) << db.error().Text();
  // One transaction covers all the inserts, so the steps of each setParamStrings are not committed
  // one by one.
  ASSERT_FALSE(Exec((*db)->stmts.begin_immediate));
  for (int i = 0; i < values; ++i) {
    ASSERT_FALSE(setParamStrings(**db, "key" + std::to_string(i),
                                 {std::string(100, 'v')}));
  }
  ASSERT_FALSE(Exec((*db)->stmts.commit));
  // Callers go on to change the file by its path, so the store must have let go of it first.
  ASSERT_FALSE((*db)->Close());
}

// The store's database with every page but the first overwritten: the
// header and the list of tables are whole, so that it opens, and the first
// read of a setting fails.
void MakeDamaged(const std::string& dir) {
  MakeStore(dir, 500);
  int64_t page_size = 0;
  {
    // The inner scope ends the Peek before the file is written to.
    Peek peek(dir + "/settingsdb.sqlite3");
    page_size = peek.Int("pragma page_size");
  }
  const auto size = std::filesystem::file_size(dir + "/settingsdb.sqlite3");
  // Without a second page there would be nothing to damage, and a size below page_size would wrap
  // the unsigned subtraction below.
  ASSERT_GT(size, static_cast<uintmax_t>(page_size));
  // Opening for both reading and writing keeps the existing content; std::ios::out alone would
  // truncate the file.
  std::fstream file(dir + "/settingsdb.sqlite3",
                    std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(page_size);
  // Fills to the old end, so the length stays the same: with pages of 4096 bytes and a file of
  // 40960, bytes 4096 to 40959 are replaced.
  file << std::string(size - page_size, '\xa5');
}

// The store's database holding `keys` keys, key0, key1 ..., changed
// afterwards by `sql` on a connection of another program's.
void MakeChanged(const std::string& dir, int keys, const std::string& sql) {
  auto db = getSettingsDbDB(DebugCtx(), dir);
  ASSERT_TRUE(db) << db.error().Text();
  for (int i = 0; i < keys; ++i) {
    ASSERT_FALSE(setParamStrings(**db, "key" + std::to_string(i), {"v"}));
  }
  ASSERT_FALSE((*db)->Close());
  Make(dir + "/settingsdb.sqlite3", sql);
}

// `make` gets an existing empty directory and leaves settingsdb.sqlite3 in it; `want` is both the
// verdict expected of InspectDb and what decides whether a start must succeed.
struct Case {
  const char* what;
  std::function<void(const std::string& dir)> make;
  DbContent want;
};

const Case kCases[] = {
    {"a file of no bytes",
     [](const std::string& dir) { std::ofstream(dir + "/settingsdb.sqlite3"); },
     DbContent::kEmpty},
    {"a database with no tables",
     [](const std::string& dir) {
       // Creating and dropping a table leaves a real database file with a header but no objects,
       // unlike the file of no bytes above.
       Make(dir + "/settingsdb.sqlite3",
            "pragma user_version = 7; create table t (x); drop table t");
     },
     DbContent::kEmpty},
    {"the store's", [](const std::string& dir) { MakeStore(dir); },
     DbContent::kSettings},
    {"the store's first table, the start stopped after it",
     [](const std::string& dir) {
       // The table has no row, but its default is the text CheckValues looks for, so a later start
       // can still fill it.
       Make(dir + "/settingsdb.sqlite3",
            "create table system (vacuum_time integer default "
            "(strftime('%s', 'now')))");
     },
     DbContent::kSettings},
    {"the store's beside a table of the administrator's",
     [](const std::string& dir) {
       // CheckObjects looks up only the store's own names, so an extra table does not count
       // against the file.
       MakeStore(dir);
       Make(dir + "/settingsdb.sqlite3", "create table notes (text)");
     },
     DbContent::kSettings},
    {"another program's",
     [](const std::string& dir) {
       Make(dir + "/settingsdb.sqlite3",
            "create table contacts (id integer primary key, phone text);"
            "insert into contacts (phone) values ('+1 555')");
     },
     DbContent::kForeign},
    {"another program's, with the store's table names",
     [](const std::string& dir) {
       Make(dir + "/settingsdb.sqlite3",
            "create table system (hostname text);"
            "create table names (id integer primary key, first text)");
     },
     DbContent::kForeign},
    {"the store's names without its system table",
     [](const std::string& dir) {
       Make(dir + "/settingsdb.sqlite3",
            "create table names (id integer primary key, name text)");
     },
     DbContent::kForeign},
    {"the store's tables, one lacking a column",
     [](const std::string& dir) {
       // Only bool_value is missing. The system table has neither row nor default, which alone
       // would be kUnreadable, but the columns are compared before any value is read.
       Make(dir + "/settingsdb.sqlite3",
            "create table system (vacuum_time integer);"
            "create table names (id integer primary key, name text);"
            "create table param_values (id integer primary key, name_id, "
            "seq, int_value, float_value, str_value)");
     },
     DbContent::kForeign},
    {"no SQLite file",
     [](const std::string& dir) {
       // SQLite opens lazily, so opening this succeeds and the first read is what fails.
       std::ofstream(dir + "/settingsdb.sqlite3") << "not sqlite at all";
     },
     DbContent::kDamaged},
    {"every page but the first overwritten", MakeDamaged, DbContent::kDamaged},
    // Its lookups by name then miss the key: the start finds its settings
    // gone and writes the first-run ones.
    {"the names index lacking a key",
     [](const std::string& dir) {
       // The index is built without key1, then its stored definition is rewritten to claim every
       // name. The next connection expects three entries and finds two, which integrity_check
       // reports. CheckValues would miss it, since the index now passes for a whole unique one.
       MakeChanged(dir, 3,
                   "drop index idx_names_name;"
                   "create unique index idx_names_name on names(name) "
                   "where name <> 'key1';"
                   "pragma writable_schema = 1;"
                   "update sqlite_master set sql = 'CREATE UNIQUE INDEX "
                   "idx_names_name on names(name)' "
                   "where name = 'idx_names_name'");
     },
     DbContent::kDamaged},
    {"a text for the time of the last compaction",
     [](const std::string& dir) {
       // The row exists, so the column's default plays no part: the text itself is what fails to
       // read as an integer.
       MakeChanged(dir, 1, "update system set vacuum_time = 'soon'");
     },
     DbContent::kUnreadable},
    {"a key stored twice, the index that keeps keys unique gone",
     [](const std::string& dir) {
       // The index has to go first, or the second key0 would be rejected. No index is left to
       // disagree with the table, so only the search for repeated names finds this.
       MakeChanged(dir, 1,
                   "drop index idx_names_name;"
                   "insert into names (name) values ('key0')");
     },
     DbContent::kUnreadable},
    {"a key stored twice under a names index that keeps no key unique",
     [](const std::string& dir) {
       // The index has the right name and table, so CheckObjects accepts it; CheckValues must look
       // at its unique flag to go on and search for repeated names.
       MakeChanged(dir, 1,
                   "drop index idx_names_name;"
                   "create index idx_names_name on names(name);"
                   "insert into names (name) values ('key0')");
     },
     DbContent::kUnreadable},
    {"the store's system table made without its row or its default",
     [](const std::string& dir) {
       Make(dir + "/settingsdb.sqlite3", "create table system (vacuum_time)");
     },
     DbContent::kUnreadable},
    {"another program's, with a system table",
     [](const std::string& dir) {
       // The extra columns settle it as foreign before 'never' is read as a time, which would have
       // given kUnreadable.
       Make(dir + "/settingsdb.sqlite3",
            "create table system (id integer primary key, vacuum_time text, "
            "owner text);"
            "insert into system values (1, 'never', 'backup');"
            "create table jobs (name text)");
     },
     DbContent::kForeign},
    {"a view under the name of the store's table",
     [](const std::string& dir) {
       // A view cannot take a name still in use by a table, so the table is dropped first.
       MakeChanged(dir, 0,
                   "drop table param_values; drop table names;"
                   "create view names as select 1 as id, 'k' as name");
     },
     DbContent::kForeign},
    {"a table under the name of the store's index",
     [](const std::string& dir) {
       // Tables and indexes share one namespace, hence the drop. The object's type is "table"
       // where CheckObjects wants "index".
       MakeChanged(dir, 0,
                   "drop index idx_names_name;"
                   "create table idx_names_name (x)");
     },
     DbContent::kForeign},
};

TEST(DbContentTest, TellsWhatAFileIsToTheStore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An ASSERT that fails inside `make` only returns from `make`; this wrapper stops the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(c.make(dir.path()));
    sqlite3* conn = nullptr;
    // Read-only, so a verdict that needed a write would fail here.
    ASSERT_EQ(sqlite3_open_v2(dir.file().c_str(), &conn, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    auto check = InspectDb(conn);
    sqlite3_close(conn);
    ASSERT_TRUE(check) << check.error().Text();
    EXPECT_EQ(check->content, c.want) << check->detail;
  }
}

// The start asks the same question before it writes: a damaged file or
// another program's database stops it and stays as it was; a file with no
// tables gets the store's.
TEST(DbContentTest, TheStartRefusesWhatIsNoDatabaseOfItsOwn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.make(dir.path()));
    // Taken before the start, which is the first thing that could change the file.
    const std::string before = ReadAll(dir.file());
    auto db = getSettingsDbDB(DebugCtx(), dir.path());
    // An accepted file must also take a write, not merely open. Its bytes are not compared, since
    // a start may change them.
    if (c.want == DbContent::kEmpty || c.want == DbContent::kSettings) {
      ASSERT_TRUE(db) << db.error().Text();
      EXPECT_FALSE(setParamStrings(**db, "ServerName", {"mx.test"}));
      continue;
    }
    ASSERT_FALSE(db);
    const std::map<DbContent, std::string> says = {
        {DbContent::kDamaged, " is damaged: "},
        {DbContent::kForeign, " is another program's database ("},
        {DbContent::kUnreadable, " holds what the server cannot read: "},
    };
    // Only the fixed part of the message is matched; the detail after it differs from case to
    // case.
    EXPECT_NE(db.error().Text().find("settings database " + dir.file() +
                                     says.at(c.want)),
              std::string::npos)
        << db.error().Text();
    EXPECT_EQ(ReadAll(dir.file()), before);
  }
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
