#include "ctl_ng/actions/settingsdb/layout.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/settingsdb/settingsdb.h"

namespace vorn::ctl_ng::actions::settingsdb {

tk::Result SelectType(const Context& ctx, structs::Session*, Params) {
  auto plugins = ::vorn::settingsdb::GetSettingsDbPluginNamesDesc(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  tk::Rows rows;
  for (const auto& [name, desc] : *plugins) {
    rows.push_back({desc, name, rows.empty() ? "selected" : ""});
  }
  elements::El row = elements::Tr(
      {Cell("col-2", {elements::Text("Тип БД параметров")}),
       Cell("col-3", {tk::NewMenu("/ctl").DropListItem(
                         "edit_settingsdb", "", "settingsdb_type", "Далее",
                         "btn btn-outline-primary btn-block", {{"new", "true"}},
                         rows)})});
  return macros::Block("/ctl", {.Title = "Выбор типа БД параметров"},
                       ContentTable({std::move(row)}));
}

}  // namespace vorn::ctl_ng::actions::settingsdb
