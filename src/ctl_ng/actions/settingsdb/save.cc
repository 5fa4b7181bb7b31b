#include "cfg/syscfg.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/alert.h"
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

// Asks before the restart, once the choice is known to open. A database
// that does not exist yet is asked about in its own words: the server
// would come back on a fresh configuration.
tk::Result Confirm(const std::string& name, const Params& fields, bool exists) {
  tools::RestartConfirm page{.back_action = "edit_settingsdb",
                             .plugin_name = name,
                             .save_action = "save_settingsdb"};
  if (exists) {
    page.title = "Сохранение параметров БД параметров";
    page.warning =
        "Параметры проверены: после сохранения сервер будет перезапущен с "
        "этой БД параметров.";
    page.submit = "Сохранить параметры";
    page.submit_class = "btn btn-outline-success";
  } else {
    page.title = "Новая БД параметров";
    page.warning =
        "В выбранном месте нет БД параметров: там будет создана новая, "
        "пустая БД параметров, и сервер запустится с параметрами по "
        "умолчанию.";
    page.submit = "Создать БД параметров";
    page.submit_class = "btn btn-outline-danger";
    page.confirm_field = kCreateNew;
  }
  return tools::RestartConfirmPage(page, fields);
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  auto popped = tools::PopFromMap("plugin_name", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto& [name, posted] = *popped;
  const bool create_new = posted.erase(kCreateNew) > 0;
  const bool confirmed = posted.erase(tools::kConfirmedField) > 0;
  // Refused by their lengths before the plugin reads any of them.
  auto form = ::vorn::settingsdb::GetEmptySettingsDbSettings(ctx, name);
  if (!form) return tools::TracedServerError(ctx, form.error());
  if (commerr::Error long_value = tools::RefuseLongSettings(*form, &posted)) {
    return Refused(ctx, session, name, std::move(posted), long_value.Text());
  }
  Params fields = tools::SettingsFields(posted);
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
  // A confirmation of the save of an existing database does not stand for
  // making a new one.
  const bool asked = *exists ? confirmed || create_new : create_new;
  if (!asked) return Confirm(name, posted, *exists);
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
