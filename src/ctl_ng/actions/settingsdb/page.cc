/*
 * Shows the open settings database with a button to its parameters and, if the plugin has pages of
 * its own, a second one to its console; with none open it shows the type choice instead.
 */
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::actions::settingsdb {

tk::Result Page(const Context& ctx, structs::Session* session, Params params) {
  auto db = vorntypes::CtxValues(ctx).Settings;
  if (!db) return SelectType(ctx, session, std::move(params));
  auto desc = db->GetDesc(ctx);
  if (!desc) return tools::TracedServerError(ctx, desc.error());
  auto name = db->GetName(ctx);
  if (!name) return tools::TracedServerError(ctx, name.error());

  tk::Menu menu = tk::NewMenu("/ctl");
  // Markupf escapes the description it inserts, so one that holds a tag is shown as text.
  std::vector<elements::El> cells = {tools::Cell(
      "col-6", {menu.Button("edit_settingsdb",
                            elements::Markupf(
                                "Изменить параметры  <sub>({})</sub>", *desc),
                            "btn btn-outline-secondary btn-block", {})})};
  if (db->WebExists(ctx)) {
    // Ctl answers with an error when either of these two fields is missing, so the button carries
    // both.
    cells.push_back(tools::Cell(
        "col-3", {menu.Item("settingsdb_ctl", "Панель управления",
                            "btn btn-outline-success btn-block",
                            {{"sub_action", "main"}, {"PluginName", *name}})}));
  }
  return macros::Block("/ctl", {.Title = "БД параметров"},
                       tools::ContentTable({elements::Tr(std::move(cells))}));
}

}  // namespace vorn::ctl_ng::actions::settingsdb
