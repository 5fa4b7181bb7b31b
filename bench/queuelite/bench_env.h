// A generation for the queue benchmarks: a new directory under
// VORN_BENCH_DIR (default: the system's temporary directory) holding a
// SQLite settings database whose queue directory is "<dir>/q".
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"

namespace vorn::bench {

struct QueueBenchEnv {
  std::string dir;
  context::Context ctx = context::Context::Background();
};

inline QueueBenchEnv NewQueueBenchEnv(const std::string& name) {
  const char* base = std::getenv("VORN_BENCH_DIR");
  std::string tmpl = (base ? std::filesystem::path(base)
                           : std::filesystem::temp_directory_path()) /
                     (name + "-XXXXXX");
  QueueBenchEnv env{.dir = ::mkdtemp(tmpl.data())};
  auto values = std::make_shared<vorntypes::CtxValuesStruct>();
  env.ctx =
      vornsettings::WithGeneration(context::Context::Background(), values);
  auto settings = plugin_settingsdb_sqlite::NewSqliteSettingsDb();
  settings->Open(env.ctx, {{"DatabaseDir", env.dir}});
  values->Settings = settings;
  settings->SetString(env.ctx,
                      plugin_smtpqueue_sqlitefiles::structs::SMTPQueueDirKey(
                          plugin_smtpqueue_sqlitefiles::sdbPluginRoot()),
                      env.dir + "/q");
  return env;
}

}  // namespace vorn::bench
