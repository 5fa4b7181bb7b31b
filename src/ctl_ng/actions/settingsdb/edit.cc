#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/settingsdb/settingsdb.h"

namespace vorn::ctl_ng::actions::settingsdb {
namespace {

struct Form {
  std::string name;
  std::string desc;
  vorntypes::SettingsDesc settings;
};

commerr::Result<Form> NewForm(const Context& ctx, const Params& params) {
  Form form{.name = tools::Posted(params, "settingsdb_type")};
  auto desc = ::vorn::settingsdb::GetSettingsDbDesc(ctx, form.name);
  if (!desc) return commerr::Fail(desc.error());
  form.desc = *desc;
  auto settings =
      ::vorn::settingsdb::GetEmptySettingsDbSettings(ctx, form.name);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

commerr::Result<Form> CurrentForm(const Context& ctx,
                                  vorntypes::SettingsDbPlugin& db) {
  Form form;
  auto name = db.GetName(ctx);
  if (!name) return commerr::Fail(name.error());
  form.name = *name;
  auto desc = db.GetDesc(ctx);
  if (!desc) return commerr::Fail(desc.error());
  form.desc = *desc;
  auto settings = ::vorn::settingsdb::LoadSettingsDbSettings(ctx, form.name);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

}  // namespace

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  bool is_new = !tools::Posted(params, "new").empty() || !db;
  auto form = is_new ? NewForm(ctx, params) : CurrentForm(ctx, *db);
  if (!form) return tools::TracedServerError(ctx, form.error());
  const bool can_change =
      !is_new &&
      vorntypes::CtxValues(ctx).Plugins->SettingsDbPluginCount(ctx) > 1;
  return tools::RestartSettingsPage(
      ctx, params,
      {.title = is_new ? "Настройка новой БД параметров"
                       : "Настройка текущей БД параметров",
       .back_action = "settingsdb",
       .type_label = "Тип БД параметров",
       .plugin_name = form->name,
       .desc = form->desc,
       .settings = form->settings,
       .save_action = "save_settingsdb",
       .change_action = can_change ? "settingsdb_type" : "",
       .change_label = "Сменить тип БД параметров"});
}

}  // namespace vorn::ctl_ng::actions::settingsdb
