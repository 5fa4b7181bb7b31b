/*
 * Shows the form for a settings database's parameters, in one of two ways. A new database gets the
 * empty settings of the posted type; the open one gets its own name, description and loaded
 * settings. Both fill the same RestartForm, which RestartSettingsPage renders together with the
 * request's params.
 */
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/settingsdb/settingsdb.h"

namespace vorn::ctl_ng::actions::settingsdb {

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  // With no database open the form is for a new one whatever was posted, so the branches below
  // that use db never see it null.
  const bool is_new = !tools::Posted(params, "new").empty() || !db;
  tools::RestartForm form{
      .title = is_new ? "Настройка новой БД параметров"
                      : "Настройка текущей БД параметров",
      .back_action = "settingsdb",
      .type_label = "Тип БД параметров",
      .save_action = "save_settingsdb",
  };
  commerr::Error err;
  if (is_new) {
    err = tools::FillPlugin(
        tools::Posted(params, "settingsdb_type"),
        {.desc =
             [&](const std::string& name) {
               return ::vorn::settingsdb::GetSettingsDbDesc(ctx, name);
             },
         .settings =
             [&](const std::string& name) {
               return ::vorn::settingsdb::GetEmptySettingsDbSettings(ctx, name);
             }},
        &form);
  } else if (auto name = db->GetName(ctx); !name) {
    err = name.error();
  } else {
    err = tools::FillPlugin(
        *name,
        {.desc = [&](const std::string&) { return db->GetDesc(ctx); },
         .settings =
             [&](const std::string& name) {
               return ::vorn::settingsdb::LoadSettingsDbSettings(ctx, name);
             }},
        &form);
    // A change of type is offered only for the open database, and only when there is another
    // plugin to change to.
    if (vorntypes::CtxValues(ctx).Plugins->SettingsDbPluginCount(ctx) > 1) {
      form.change_action = "settingsdb_type";
      form.change_label = "Сменить тип БД параметров";
    }
  }
  if (err) return tools::TracedServerError(ctx, err);
  return tools::RestartSettingsPage(ctx, params, form);
}

}  // namespace vorn::ctl_ng::actions::settingsdb
