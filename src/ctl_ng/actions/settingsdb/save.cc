#include "cfg/syscfg.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "plugins/settingsdb/settingsdb.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::settingsdb {
namespace {

// Posted by the page that asks to make a new, empty database.
constexpr char kCreateNew[] = "create_new";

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

// The form that was posted, again, with `message` and the typed values: the
// open database's form when the same plugin was posted, else a new one's.
tk::Result Refused(const Context& ctx, structs::Session* session,
                   const std::string& name, Params fields,
                   const std::string& message) {
  fields["err_msg"] = message;
  auto db = vorntypes::CtxValues(ctx).Settings;
  auto open = db ? db->GetName(ctx) : commerr::Result<std::string>();
  if (!db || !open || *open != name) {
    fields["new"] = "true";
    fields["settingsdb_type"] = name;
  }
  return Edit(ctx, session, std::move(fields));
}

// Asks before a restart into a database that does not exist yet: the
// server would come back on a fresh configuration.
tk::Result ConfirmNew(const std::string& name, const Params& fields) {
  std::vector<elements::El> form = {tk::Hidden("plugin_name", name),
                                    tk::Hidden("action", "save_settingsdb"),
                                    tk::Hidden(kCreateNew, "true")};
  for (const auto& [field, value] : fields) {
    form.push_back(tk::Hidden(field, value));
  }
  form.push_back(tk::ConfirmedSubmit("Создать БД параметров",
                                     "btn btn-outline-danger",
                                     "Сервер будет перезапущен"));
  return macros::Block(
      "/ctl",
      {.Title = "Новая БД параметров",
       .BackAction = tk::BackAction{.Action = "edit_settingsdb"}},
      elements::Group(
          {tk::Alert("warning",
                     "В выбранном месте нет БД параметров: там будет создана "
                     "новая, пустая БД параметров, и сервер запустится с "
                     "параметрами по умолчанию."),
           tools::SettingsForm(std::move(form))}));
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  auto popped = tools::PopFromMap("plugin_name", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto& [name, posted] = *popped;
  const bool create_new = posted.erase(kCreateNew) > 0;
  Params fields = posted;
  if (commerr::Error err = KeepPasswords(ctx, name, &fields)) {
    return tools::TracedServerError(ctx, err);
  }
  // Nothing is stored, and no restart asked for, until the chosen database
  // is known to open: a start that cannot open it stops the server.
  auto exists = ::vorn::settingsdb::CheckSettingsDb(ctx, name, fields);
  if (!exists) {
    if (auto refusal = commerr::RefusalText(exists.error())) {
      return Refused(ctx, session, name, std::move(posted), *refusal);
    }
    return tools::TracedServerError(ctx, exists.error());
  }
  if (!*exists && !create_new) return ConfirmNew(name, posted);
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
