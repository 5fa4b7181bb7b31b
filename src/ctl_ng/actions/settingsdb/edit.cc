#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"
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
  auto rows = tools::ConstructParams(form->settings);
  if (!rows) return tools::TracedServerError(ctx, rows.error());

  std::vector<elements::El> body = {
      tools::LabelRow("Тип БД параметров", elements::Text(form->desc))};
  for (auto& row : *rows) body.push_back(std::move(row));
  body.push_back(tools::LabelRow(
      "", tk::ConfirmedSubmit("Сохранить параметры",
                              "btn btn-outline-success btn-block",
                              "Сервер будет перезапущен")));

  std::vector<elements::El> content;
  if (std::string err = tools::Posted(params, "err_msg"); !err.empty()) {
    content.push_back(tk::Alert("danger", err));
  }
  content.push_back(
      tools::SettingsForm({tk::Hidden("plugin_name", form->name),
                           tk::Hidden("action", "save_settingsdb"),
                           tools::ContentTable(std::move(body))}));

  tk::Result result{
      .Title = is_new ? "Настройка новой БД параметров"
                      : "Настройка текущей БД параметров",
      .CSS = tools::SettingsFormStyle(),
      .BackAction = tk::BackAction{.Action = "settingsdb"},
  };
  if (!is_new &&
      vorntypes::CtxValues(ctx).Plugins->SettingsDbPluginCount(ctx) > 1) {
    result.Controls.push_back(macros::MenuLine(tk::NewMenu("/ctl").Item(
        "settingsdb_type", "Сменить тип БД параметров",
        "btn btn-outline-primary btn-sm btn-block", {})));
  }
  return macros::Block("/ctl", std::move(result),
                       elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::settingsdb
