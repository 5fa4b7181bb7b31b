// A generation over a fresh SQLite settings database with the first-run
// settings, in a temporary directory removed at the end: what the
// benchmarks of this folder run in.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

struct SettingsEnv {
  SettingsEnv() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto values = std::make_shared<vorn::vorntypes::CtxValuesStruct>();
    values->DataDir = dir;
    ctx = vorn::vornsettings::WithGeneration(
        vorn::context::Context::Background(), values);
    db = vorn::plugin_settingsdb_sqlite::NewSqliteSettingsDb();
    db->Open(ctx, {{"DatabaseDir", dir}});
    values->Settings = db;
    vorn::vornsettings::InitSettings(ctx);
  }
  ~SettingsEnv() {
    db->Close(ctx);
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  vorn::context::Context ctx = vorn::context::Context::Background();
  std::shared_ptr<vorn::vorntypes::SettingsDbPlugin> db;
};
