/*
 * Implements a settings database decorator that logs the keys of writes and injects failures, and
 * the temporary environment around it. A write method here first passes its key to Record, and
 * goes on to the wrapped database only if no failure was picked. Generation creates a directory,
 * builds the context, opens a real SQLite settings database there and places the decorator in the
 * context's values. Reopening swaps in a new decorator, so the log and the failure hooks start
 * afresh.
 */
#include "testing/settings_db.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "lib/vornsettings/settings.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace vorn::testing {

// The key is logged before the hook is asked, so the position passed is size() - 1: the first
// write is 0. A hook that is true for position 2 fails the third write and leaves three keys in
// the log.
Error RecordingDb::Record(const std::string& key) {
  writes.push_back(key);
  // An unset hook must be tested first, as calling an empty std::function throws.
  if (fail_when && fail_when(writes.size() - 1, key)) {
    return commerr::New("injected failure of " + key);
  }
  return {};
}

// As the key is logged before the call, a write that the wrapped database itself rejects is in the
// log too.
Error RecordingDb::Del(const Context& ctx, const std::string& key) {
  if (Error err = Record(key)) return err;
  return inner_->Del(ctx, key);
}

Error RecordingDb::FloatListAppend(const Context& ctx, const std::string& key,
                                   double value) {
  if (Error err = Record(key)) return err;
  return inner_->FloatListAppend(ctx, key, value);
}

Error RecordingDb::FloatListExclude(const Context& ctx, const std::string& key,
                                    double value) {
  if (Error err = Record(key)) return err;
  return inner_->FloatListExclude(ctx, key, value);
}

Error RecordingDb::IntListAppend(const Context& ctx, const std::string& key,
                                 int64_t value) {
  if (Error err = Record(key)) return err;
  return inner_->IntListAppend(ctx, key, value);
}

Error RecordingDb::IntListExclude(const Context& ctx, const std::string& key,
                                  int64_t value) {
  if (Error err = Record(key)) return err;
  return inner_->IntListExclude(ctx, key, value);
}

Error RecordingDb::SetBool(const Context& ctx, const std::string& key,
                           bool value) {
  if (Error err = Record(key)) return err;
  return inner_->SetBool(ctx, key, value);
}

Error RecordingDb::SetFloat(const Context& ctx, const std::string& key,
                            double value) {
  if (Error err = Record(key)) return err;
  return inner_->SetFloat(ctx, key, value);
}

// A list is one write however many values it has, so an injected failure hits the whole list and
// never part of it.
Error RecordingDb::SetFloatList(const Context& ctx, const std::string& key,
                                const std::vector<double>& values) {
  if (Error err = Record(key)) return err;
  return inner_->SetFloatList(ctx, key, values);
}

Error RecordingDb::SetInt(const Context& ctx, const std::string& key,
                          int64_t value) {
  if (Error err = Record(key)) return err;
  return inner_->SetInt(ctx, key, value);
}

Error RecordingDb::SetIntList(const Context& ctx, const std::string& key,
                              const std::vector<int64_t>& values) {
  if (Error err = Record(key)) return err;
  return inner_->SetIntList(ctx, key, values);
}

Error RecordingDb::SetString(const Context& ctx, const std::string& key,
                             const std::string& value) {
  if (Error err = Record(key)) return err;
  return inner_->SetString(ctx, key, value);
}

Error RecordingDb::SetStringList(const Context& ctx, const std::string& key,
                                 const std::vector<std::string>& values) {
  if (Error err = Record(key)) return err;
  return inner_->SetStringList(ctx, key, values);
}

Error RecordingDb::StrListAppend(const Context& ctx, const std::string& key,
                                 const std::string& value) {
  if (Error err = Record(key)) return err;
  return inner_->StrListAppend(ctx, key, value);
}

Error RecordingDb::StrListExclude(const Context& ctx, const std::string& key,
                                  const std::string& value) {
  if (Error err = Record(key)) return err;
  return inner_->StrListExclude(ctx, key, value);
}

Generation::Generation(std::string data_dir) : ctx(Context::Background()) {
  // mkdtemp overwrites the X characters in place, so it needs a writable string, and the
  // directory's name is known only after the call.
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-settings-XXXXXX")
          .string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = tmpl;
  values_ = std::make_shared<vorntypes::CtxValuesStruct>();
  values_->Debug = true;
  values_->DataDir = std::move(data_dir);
  // Open() uses ctx, so the context must be complete before it; Settings is filled in afterwards
  // through values_.
  ctx = vornsettings::WithGeneration(Context::Background(), values_);
  db = std::make_shared<RecordingDb>(Open());
  values_->Settings = db;
}

// The result of closing is ignored because the test may have closed the database already, and a
// destructor must not throw. Closing comes before the directory is removed.
Generation::~Generation() {
  db->Close(ctx);
  std::filesystem::remove_all(dir_);
}

std::shared_ptr<vorntypes::SettingsDbPlugin> Generation::Open() {
  auto plugin = plugin_settingsdb_sqlite::NewSqliteSettingsDb();
  if (Error err = plugin->Open(ctx, {{"DatabaseDir", dir_}})) {
    throw std::runtime_error(err.Text());
  }
  return plugin;
}

// The decorator stays in the context, so later operations through it still reach the closed
// database.
void Generation::Close() {
  if (Error err = db->Close(ctx)) throw std::runtime_error(err.Text());
}

// An error from closing is ignored, which lets this follow Close(). Hooks set on the old decorator
// do not carry over, and a saved copy of `db` still means the old one.
void Generation::Reopen() {
  db->Close(ctx);
  db = std::make_shared<RecordingDb>(Open());
  values_->Settings = db;
}

// Reads the file through a read-only connection of its own, bypassing the decorator, so nothing is
// logged. The result is -1 if opening or querying fails, which sets that apart from 0 for an empty
// table.
int64_t Generation::KeyCount() const {
  sqlite3* conn = nullptr;
  std::string file = dir_ + "/settingsdb.sqlite3";
  int64_t count = -1;
  if (sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, "select count(*) from names", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  // SQLite can hand out a connection even when opening fails, so it is closed on both paths; a
  // null one is ignored.
  sqlite3_close_v2(conn);
  return count;
}

}  // namespace vorn::testing
