/*
 * Connects the configured choice of settings database with the plugin that implements it.
 * GetSettingsDb opens the chosen one, SaveSettingsDb changes the choice, and the functions in
 * between let a caller list, describe and check plugins by name before choosing. GetConfig differs
 * from these: it asks the database already held in the context values and looks up no plugin.
 */
#include "plugins/settingsdb/settingsdb.h"

#include "cfg/syscfg.h"
#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::settingsdb {
namespace {

Result<std::shared_ptr<vorntypes::SettingsDbPlugin>> getPlugin(
    const Context& ctx, const std::string& name) {
  auto plugin =
      vorntypes::CtxValues(ctx).Plugins->Get(ctx, name, vorntypes::kSettingsDb);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // The pool returns the general plugin type; the cast gives null if the object does not implement
  // the settings database interface.
  auto db = std::dynamic_pointer_cast<vorntypes::SettingsDbPlugin>(*plugin);
  if (!db) {
    return commerr::Fail(
        commerr::Trace(commerr::New("unsupported plugin interface")));
  }
  return db;
}

}  // namespace

Result<std::shared_ptr<vorntypes::SettingsDbPlugin>> GetSettingsDb(
    const Context& ctx) {
  const auto& choice = cfg::Cfg.SettingsDB;
  // A null pointer without an error means that no database has been chosen, so callers must test
  // both the result and the pointer.
  if (!choice) return nullptr;
  auto db = getPlugin(ctx, choice->PluginName);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  // Open runs on every call, with the parameters from the configuration, and the plugin is handed
  // out only if it succeeds.
  if (Error err = (*db)->Open(ctx, choice->Params)) {
    return commerr::Fail(commerr::Trace(err));
  }
  return *db;
}

Result<std::vector<vorntypes::NameDesc>> GetSettingsDbPluginNamesDesc(
    const Context& ctx) {
  auto list = vorntypes::CtxValues(ctx).Plugins->GetPluginNamesDesc(
      ctx, vorntypes::kSettingsDb);
  if (!list) return commerr::Fail(commerr::Trace(list.error()));
  return list;
}

Result<std::string> GetSettingsDbDesc(const Context& ctx,
                                      const std::string& name) {
  auto db = getPlugin(ctx, name);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  auto desc = (*db)->GetDesc(ctx);
  if (!desc) return commerr::Fail(commerr::Trace(desc.error()));
  return desc;
}

Result<vorntypes::SettingsDesc> GetEmptySettingsDbSettings(
    const Context& ctx, const std::string& name) {
  auto db = getPlugin(ctx, name);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  auto form = (*db)->GetEmptySettings(ctx);
  if (!form) return commerr::Fail(commerr::Trace(form.error()));
  return form;
}

Result<vorntypes::SettingsDesc> LoadSettingsDbSettings(
    const Context& ctx, const std::string& name) {
  auto db = getPlugin(ctx, name);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  auto form = (*db)->GetSettings(ctx, "");
  if (!form) return commerr::Fail(commerr::Trace(form.error()));
  return form;
}

Result<bool> CheckSettingsDb(const Context& ctx, const std::string& name,
                             const std::map<std::string, std::string>& params) {
  auto db = getPlugin(ctx, name);
  if (!db) return commerr::Fail(commerr::Trace(db.error()));
  vorntypes::Params args;
  for (const auto& [key, value] : params) args.emplace(key, value);
  auto answer = (*db)->Do(ctx, "check", std::move(args));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  const bool* exists = std::any_cast<bool>(&*answer);
  // An answer that is not a bool is a failure, so a returned false means that the plugin itself
  // said no.
  if (!exists) {
    return commerr::Fail(
        commerr::Trace(commerr::New("settings database check: no answer")));
  }
  return *exists;
}

Error SaveSettingsDb(const Context& ctx, const std::string& name,
                     const std::map<std::string, std::string>& params) {
  // The lookup serves only to reject an unknown name before the configuration is touched. The
  // parameters are stored as given; the database is neither opened nor checked here.
  if (auto db = getPlugin(ctx, name); !db) return commerr::Trace(db.error());
  cfg::ReplaceSettingsDb(cfg::SettingsDB{name, params});
  return {};
}

Result<std::any> GetConfig(const Context& ctx) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  // Without a database the result is an empty std::any and no error, so callers must test for a
  // value before casting.
  if (!db) return std::any();
  auto config = db->Do(ctx, "get_config", {});
  if (!config) return commerr::Fail(commerr::Trace(config.error()));
  return config;
}

}  // namespace vorn::settingsdb
