#include "cfg/syscfg.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"
#include "panelkit/tk/alert.h"
#include "plugins/settingsdb/settingsdb.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::settingsdb {
namespace {

// A password field left empty keeps the password stored for the same
// plugin, so that editing other fields does not wipe it.
commerr::Error KeepPasswords(const Context& ctx, const std::string& name,
                             Params* params) {
  const auto& current = cfg::Cfg.SettingsDB;
  if (!current || current->PluginName != name) return {};
  auto form = ::vorn::settingsdb::GetEmptySettingsDbSettings(ctx, name);
  if (!form) return form.error();
  std::map<std::string, std::string> stored;
  for (const auto& [field, shown] : tools::Passwords(*form)) {
    auto it = current->Params.find(field);
    if (it != current->Params.end()) stored.emplace(field, it->second);
  }
  tools::KeepPasswords(stored, params);
  return {};
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session*, Params params) {
  auto popped = tools::PopFromMap("plugin_name", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto& [name, fields] = *popped;
  if (commerr::Error err = KeepPasswords(ctx, name, &fields)) {
    return tools::TracedServerError(ctx, err);
  }
  commerr::Error err = noerrors::PanicToError([&] {
    if (commerr::Error err =
            ::vorn::settingsdb::SaveSettingsDb(ctx, name, fields)) {
      noerrors::Raise(err);
    }
  });
  if (err) return tools::TracedServerError(ctx, err);
  if (commerr::Error err = util::Restart(ctx)) {
    return tools::TracedServerError(ctx, err);
  }
  return newParamsSaved();
}

tk::Result newParamsSaved() {
  return {.Block = tk::Alert("success", "БД параметров настроена")};
}

}  // namespace vorn::ctl_ng::actions::settingsdb
