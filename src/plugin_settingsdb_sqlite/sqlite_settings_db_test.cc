// The plugin face: identity, settings form, Open, Close, Init and Do.
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/test_util.h"
#include "testing/read_only_dir.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using testutil::DebugCtx;
using testutil::TempDir;
using Item = std::vector<std::any>;

// The one form item of a settings description, as plain values.
struct FormItem {
  int64_t type;
  std::string key, label, value;
};

// The casts need the exact stored types, for example int64_t rather than int for the type code;
// any other type throws std::bad_any_cast and fails the test. The strings are copied out, so the
// result outlives `desc`.
FormItem OnlyItem(const vorntypes::SettingsDesc& desc) {
  EXPECT_EQ(desc.size(), 1u);
  const auto& item = std::any_cast<const Item&>(desc.at(0));
  // The fifth value asks the browser for an absolute directory.
  EXPECT_EQ(item.size(), 5u);
  EXPECT_EQ(std::any_cast<std::string>(item.at(4)), "absolute_dir");
  return {std::any_cast<int64_t>(item.at(0)),
          std::any_cast<std::string>(item.at(1)),
          std::any_cast<std::string>(item.at(2)),
          std::any_cast<std::string>(item.at(3))};
}

// The compact dump with the keys in the order they were inserted lets the tests compare the whole
// configuration as one string.
std::string ConfigJson(sqliteSetingsDb& db) {
  auto answer = db.Do(DebugCtx(), "get_config", {});
  EXPECT_TRUE(answer);
  return std::any_cast<const nlohmann::ordered_json&>(*answer).dump();
}

// The plugin is never opened here, so each of these answers must come without a database.
TEST(PluginFaceTest, Identity) {
  auto plugin = NewSqliteSettingsDb();
  auto ctx = DebugCtx();
  EXPECT_EQ(plugin->GetName(ctx).value(), "sqliteSettingsDB");
  EXPECT_EQ(plugin->GetDesc(ctx).value(), "SQLite settings database");
  EXPECT_EQ(plugin->GetVersion(ctx).value(), "1.0.0");
  // The number is spelled out instead of using PType, so a change of the constant's value fails
  // here.
  EXPECT_EQ(plugin->GetPType(ctx).value(), 4);
  EXPECT_FALSE(plugin->IsShared(ctx));
  EXPECT_FALSE(plugin->WebExists(ctx));
  EXPECT_TRUE(plugin->Init(ctx));
  // An Error converts to true when it holds a failure, so EXPECT_FALSE on one means success.
  EXPECT_FALSE(plugin->SetSettings(ctx, "", {{"DatabaseDir", "/x"}}));

  auto web = plugin->Web(ctx, "", "list", {});
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().Text(), "not implemented");
  EXPECT_EQ(plugin->DelSettings(ctx, "").Text(), "not implemented");
  auto other = plugin->Do(ctx, "list", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "action not found");
}

// "check" tells whether a chosen directory holds the server's database or
// can take a new one; anything else refuses the form's field.
TEST(PluginFaceTest, CheckAction) {
  TempDir dir;
  sqliteSetingsDb db;
  // Open creates the database file and Close leaves it on disk, which makes `dir` itself the one
  // case below that answers true. All the checks then run on a closed plugin.
  ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", dir.path() + "/"}}));
  ASSERT_FALSE(db.Close(DebugCtx()));
  for (const char* sub : {"/fresh", "/junk", "/foreign", "/zero"}) {
    std::filesystem::create_directory(dir.path() + sub);
  }
  { std::ofstream(dir.path() + "/junk/settingsdb.sqlite3") << "not sqlite"; }
  { std::ofstream(dir.path() + "/zero/settingsdb.sqlite3"); }
  {
    // A sound SQLite file whose only table is not the server's. It must be refused with another
    // reason than the junk file, which is not SQLite at all.
    sqlite3* conn = nullptr;
    sqlite3_open((dir.path() + "/foreign/settingsdb.sqlite3").c_str(), &conn);
    sqlite3_exec(conn, "create table contacts (phone)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(conn);
  }
  { std::ofstream(dir.path() + "/file") << "x"; }
  // Links in place of the file: into a folder that is not there, to a
  // missing file where the server may make one, to themselves; and a
  // directory in place of the file.
  for (const char* sub : {"/dangling", "/elsewhere", "/empty", "/loop"}) {
    std::filesystem::create_directory(dir.path() + sub);
  }
  // The directory "gone" is never created, and SQLite does not create directories, so no database
  // could be made through this link.
  std::filesystem::create_symlink(dir.path() + "/gone/settingsdb.sqlite3",
                                  dir.path() + "/dangling/settingsdb.sqlite3");
  // Here the target's directory exists and only the file is absent, so a database can be started
  // through the link and the expected answer is false, not a refusal.
  std::filesystem::create_symlink(dir.path() + "/empty/settingsdb.sqlite3",
                                  dir.path() + "/elsewhere/settingsdb.sqlite3");
  // A relative target is resolved from the link's own directory, so this link names itself.
  std::filesystem::create_symlink("settingsdb.sqlite3",
                                  dir.path() + "/loop/settingsdb.sqlite3");
  // Every part of the path is created as a directory, including the last one, which bears the
  // database file's name.
  std::filesystem::create_directories(dir.path() +
                                      "/holder/settingsdb.sqlite3");
  const std::string label = "Поле «Путь до каталога с БД параметров»: ";
  struct Case {
    std::string dir;
    std::optional<bool> exists;  // none: refused with `need`
    std::string need;
  } cases[] = {
      {dir.path(), true, ""},
      {dir.path() + "/fresh", false, ""},
      {"", std::nullopt, "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {"data", std::nullopt,
       "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {dir.path() + "/missing", std::nullopt, "каталог не существует"},
      {dir.path() + "/file", std::nullopt, "это не каталог"},
      // A file with no tables is a new database to the start.
      {dir.path() + "/zero", false, ""},
      {dir.path() + "/junk", std::nullopt,
       "файл БД параметров в этом каталоге повреждён или это не БД SQLite"},
      {dir.path() + "/foreign", std::nullopt,
       "файл БД параметров в этом каталоге — БД другой программы, а не "
       "сервера"},
      {dir.path() + "/dangling", std::nullopt,
       "файл БД параметров в этом каталоге — ссылка туда, где сервер не может "
       "вести БД параметров"},
      {dir.path() + "/elsewhere", false, ""},
      {dir.path() + "/loop", std::nullopt,
       "файл БД параметров в этом каталоге — ссылка, которая ведёт по кругу"},
      {dir.path() + "/holder", std::nullopt,
       "на месте файла БД параметров в этом каталоге — не файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto answer = db.Do(DebugCtx(), "check", {{"DatabaseDir", c.dir}});
    // This asks whether an answer is expected at all, not whether it is true: "/fresh" holds false
    // and still takes this branch, where *c.exists is compared.
    if (c.exists) {
      ASSERT_TRUE(answer) << answer.error().Text();
      EXPECT_EQ(std::any_cast<bool>(*answer), *c.exists);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(commerr::RefusalText(answer.error()), label + c.need);
    }
  }
  // The check makes nothing, and writes nothing into what it found.
  EXPECT_FALSE(
      std::filesystem::exists(dir.path() + "/fresh/settingsdb.sqlite3"));
  // SQLite writes its header with the first change, so a size still at zero shows that no schema
  // was created in the empty file.
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/zero/settingsdb.sqlite3"),
            0u);
  // Looking at the whole directory also catches a journal or another side file left behind through
  // the link from "/elsewhere".
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/empty"));
}

// A database another program writes, or holds locked, is refused at once as
// in use, in either journal mode; the server's own open database is not
// another program's.
TEST(PluginFaceTest, CheckRefusesADatabaseInUse) {
  const std::string in_use =
      "Поле «Путь до каталога с БД параметров»: файл БД параметров в этом "
      "каталоге сейчас занят другой программой: он заблокирован или в него "
      "идёт запись. Повторите позже";
  // "begin immediate" blocks other writers but still admits readers, so a check that merely reads
  // would miss it. In WAL mode "begin exclusive" admits readers too, which is why the last case
  // sets the exclusive locking mode first.
  const struct {
    const char* mode;
    const char* hold;
  } cases[] = {
      {"delete", "begin immediate"},
      {"delete", "begin exclusive"},
      {"wal", "begin immediate"},
      {"wal", "pragma locking_mode = exclusive; begin exclusive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.hold);
    // Each case gets its own directory and plugin, because WAL mode is recorded in the file and
    // would carry over to the next case.
    TempDir dir;
    sqliteSetingsDb db;
    ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", dir.path()}}));
    ASSERT_FALSE(db.SetString(DebugCtx(), "ServerName", "mx.test"));
    // The same plugin object is asked three times: while it has the database open, while `other`
    // holds the lock, and after the lock is gone.
    auto check = [&] {
      return db.Do(DebugCtx(), "check", {{"DatabaseDir", dir.path()}});
    };
    auto own = check();
    ASSERT_TRUE(own) << own.error().Text();
    EXPECT_TRUE(std::any_cast<bool>(*own));
    // The plugin's connection has to go before the journal mode is set, since SQLite can leave WAL
    // mode only when no other connection has the file open.
    ASSERT_FALSE(db.Close(DebugCtx()));

    {
      // The block bounds the lock: once `other` is destroyed, the check after it expects the
      // database to be free again.
      testutil::Peek other(dir.file());
      ASSERT_EQ(other.Exec(std::string("pragma journal_mode = ") + c.mode), "");
      ASSERT_EQ(other.Exec(c.hold), "");
      // The insert is left uncommitted, so the check meets a transaction with a real pending
      // write.
      ASSERT_EQ(other.Exec("insert into names (name) values ('held')"), "");
      auto refused = check();
      ASSERT_FALSE(refused);
      EXPECT_EQ(commerr::RefusalText(refused.error()), in_use)
          << refused.error().Text();
    }
    auto free = check();
    ASSERT_TRUE(free) << free.error().Text();
    EXPECT_TRUE(std::any_cast<bool>(*free));
  }
}

// A database the server can only read, in a directory it can write: its
// start would fail on it, so the check refuses it, and it stays as it was.
TEST(PluginFaceTest, CheckRefusesADatabaseItCannotWrite) {
  TempDir dir;
  sqliteSetingsDb db;
  ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", dir.path()}}));
  ASSERT_FALSE(db.Close(DebugCtx()));
  const std::string path = dir.path() + "/settingsdb.sqlite3";
  // Taken before the check, to compare with the size after it and show that the refusal left the
  // file as long as it was.
  const auto size = std::filesystem::file_size(path);
  // The helper is given the database file itself, not its directory, so the directory stays
  // writable.
  testing::ReadOnlyDir read_only(path);
  // A fatal assertion inside a helper returns only from that helper; this wrapper stops the test
  // too, so the check never runs on a file that is still writable.
  ASSERT_NO_FATAL_FAILURE(read_only.Apply());
  auto answer = db.Do(DebugCtx(), "check", {{"DatabaseDir", dir.path()}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(commerr::RefusalText(answer.error()),
            "Поле «Путь до каталога с БД параметров»: сервер не может писать "
            "в файл БД параметров в этом каталоге");
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST(PluginFaceTest, SettingsForm) {
  sqliteSetingsDb db;
  // The empty form proposes the data directory found in the context, so the test supplies a known
  // one.
  auto values = testutil::DebugValuesWithDataDir("/var/lib/vorn");
  FormItem empty =
      OnlyItem(db.GetEmptySettings(testing::CtxWith(values)).value());
  EXPECT_EQ(empty.type, 1);
  EXPECT_EQ(empty.key, "DatabaseDir");
  EXPECT_EQ(empty.label, "Путь до каталога с БД параметров");
  EXPECT_EQ(empty.value, "/var/lib/vorn");

  // Before the first Open there are no parameters, and the form shows an empty value instead of
  // failing.
  EXPECT_EQ(OnlyItem(db.GetSettings(DebugCtx(), "").value()).value, "");
  TempDir dir;
  ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", dir.path()}}));
  FormItem current = OnlyItem(db.GetSettings(DebugCtx(), "").value());
  EXPECT_EQ(current.key, "DatabaseDir");
  EXPECT_EQ(current.value, dir.path());
  // Close keeps the parameters of the latest Open.
  ASSERT_FALSE(db.Close(DebugCtx()));
  EXPECT_EQ(OnlyItem(db.GetSettings(DebugCtx(), "").value()).value, dir.path());
}

TEST(PluginFaceTest, GetConfigAnswersTheLatestParameters) {
  sqliteSetingsDb db;
  EXPECT_EQ(ConfigJson(db), "null");
  TempDir dir;
  // The extra parameter "x" does not fail the Open and must not appear in the configuration below.
  ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", dir.path()}, {"x", "y"}}));
  EXPECT_EQ(ConfigJson(db), "{\"DatabaseDir\":\"" + dir.path() + "\"}");
}

TEST(PluginFaceTest, OpenWithoutParameterChangesNothing) {
  sqliteSetingsDb db;
  TempDir dir;
  auto ctx = DebugCtx();
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", dir.path()}}));
  ASSERT_FALSE(db.SetString(ctx, "k", "v"));

  // The missing parameter has to be noticed before anything is closed or replaced: the old
  // connection and the old configuration both stay in use.
  Error err = db.Open(ctx, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "global plugin parameter not set");
  EXPECT_TRUE(commerr::Is(err, ErrParamNotSet));
  // SetString dropped "k" from the cache, so this read goes to the file and proves that the
  // connection is still open.
  EXPECT_EQ(db.GetString(ctx, "k").value(), "v");
  EXPECT_EQ(ConfigJson(db), "{\"DatabaseDir\":\"" + dir.path() + "\"}");
}

TEST(PluginFaceTest, FailedOpenKeepsNewParametersAndNoHandle) {
  sqliteSetingsDb db;
  TempDir dir;
  auto ctx = DebugCtx();
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", dir.path()}}));
  // SQLite creates a missing file but not a missing directory, so opening here fails after the
  // parameter itself was accepted.
  std::string missing = dir.path() + "/missing";
  Error err = db.Open(ctx, {{"DatabaseDir", missing}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("TRACE:"), std::string::npos);
  EXPECT_EQ(ConfigJson(db), "{\"DatabaseDir\":\"" + missing + "\"}");
  // The former database is not kept as a fallback: after the failed Open a read reports a closed
  // database, not a value from the old file.
  EXPECT_TRUE(commerr::Is(db.GetString(ctx, "k").error(), ErrDatabaseClosed));
}

TEST(PluginFaceTest, EmptyDirectoryMeansTheWorkingDirectory) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is remembered here and put back at
  // the end for the tests that follow.
  auto was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  sqliteSetingsDb db;
  ASSERT_FALSE(db.Open(DebugCtx(), {{"DatabaseDir", ""}}));
  EXPECT_TRUE(std::filesystem::exists(dir.file()));
  ASSERT_FALSE(db.Close(DebugCtx()));
  std::filesystem::current_path(was);
}

TEST(PluginFaceTest, InitFreesLocksOfTheOldGeneration) {
  sqliteSetingsDb db;
  auto ctx = DebugCtx();
  ASSERT_TRUE(db.TryLock(ctx, 1));
  // The locks are not re-entrant: a second attempt fails even on the thread that holds the lock.
  ASSERT_FALSE(db.TryLock(ctx, 1));
  EXPECT_TRUE(db.Init(ctx));
  // Lock 1 was never unlocked, so it can be taken only because Init freed it. The unlock and
  // retake below show that the new generation works normally.
  EXPECT_TRUE(db.TryLock(ctx, 1));
  db.Unlock(ctx, 1);
  EXPECT_TRUE(db.TryLock(ctx, 1));
}

TEST(PluginFaceTest, ReopenWithoutCloseSwitchesFiles) {
  sqliteSetingsDb db;
  TempDir a, b;
  auto ctx = DebugCtx();
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", a.path()}}));
  ASSERT_FALSE(db.SetString(ctx, "k", "a"));
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", b.path()}}));
  // A key absent from the newly opened file reads as an empty string, not as an error.
  EXPECT_EQ(db.GetString(ctx, "k").value(), "");
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", a.path()}}));
  // The empty answer from `b` was cached by the read above; had the cache outlived the switch, it
  // would be returned here instead of "a".
  EXPECT_EQ(db.GetString(ctx, "k").value(), "a");
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
