// A generation for unit tests whose settings database is the real SQLite
// one, in a fresh temporary directory that is removed with everything in it
// at the end; its context carries the settings tree as well. Tests that use
// it link `plugin_settingsdb_sqlite` and `vornsettings`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "testing/ctx.h"

namespace vorn::testing {

class SqliteSettingsEnv {
 public:
  explicit SqliteSettingsEnv(bool debug = true) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    values_ = DebugValues(debug);
    values_->DataDir = dir_;
    ctx_ =
        vornsettings::WithGeneration(context::Context::Background(), values_);
    auto db = plugin_settingsdb_sqlite::NewSqliteSettingsDb();
    commerr::Error err = db->Open(ctx_, {{"DatabaseDir", dir_}});
    EXPECT_FALSE(err) << err.Text();
    values_->Settings = db;
  }
  ~SqliteSettingsEnv() {
    values_->Settings->Close(ctx_);
    std::filesystem::remove_all(dir_);
  }
  SqliteSettingsEnv(const SqliteSettingsEnv&) = delete;
  SqliteSettingsEnv& operator=(const SqliteSettingsEnv&) = delete;

  const context::Context& ctx() const { return ctx_; }
  // The temporary directory, which also holds the settings database.
  const std::string& dir() const { return dir_; }
  vorntypes::CtxValuesStruct& values() { return *values_; }
  vorntypes::SettingsDbPlugin& settings() { return *values_->Settings; }

 private:
  std::string dir_;
  std::shared_ptr<vorntypes::CtxValuesStruct> values_;
  context::Context ctx_ = context::Context::Background();
};

}  // namespace vorn::testing
