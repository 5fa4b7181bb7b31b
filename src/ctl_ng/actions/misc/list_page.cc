/*
 * Builds the tools page, one row for each miscellaneous plugin. The description is a button to
 * "edit_misc", and a plugin with pages of its own also gets a button to "misc_ctl", which opens
 * its "main" page. Edit gives the same list.
 */
#include "ctl_ng/actions/misc/misc.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/misc/misc.h"

namespace vorn::ctl_ng::actions::misc {
namespace {

elements::El Cell(const std::string& cls, elements::El child) {
  return elements::Tag("td", {{"class", cls}}, {std::move(child)});
}

}  // namespace

tk::Result ListPage(const Context& ctx, structs::Session*, Params) {
  auto plugins = ::vorn::misc::GetMiscList(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  tk::Result result{.Title = "Инструменты"};
  if (plugins->empty()) {
    return macros::Block(
        "/ctl", std::move(result),
        tools::Notice("Нет установленных модулей инструментов"));
  }
  tk::Menu menu = tk::NewMenu("/ctl");
  std::vector<elements::El> rows;
  for (const auto& plugin : *plugins) {
    auto name = plugin->GetName(ctx);
    // A plugin whose name or description cannot be read fails the whole page; the rows built so
    // far are discarded.
    if (!name) return tools::TracedServerError(ctx, name.error());
    auto desc = plugin->GetDesc(ctx);
    if (!desc) return tools::TracedServerError(ctx, desc.error());
    // Only the description goes in as an argument, so markup in it is escaped while the
    // surrounding bold tag is kept.
    std::vector<elements::El> cells = {Cell(
        "col-6", menu.Button("edit_misc", elements::Markupf("<b>{}</b>", *desc),
                             "btn btn-outline-secondary btn-block",
                             {{"plugin_name", *name}}))};
    // A plugin without pages gets a row of one cell, so no button leads to a panel that does not
    // exist.
    if (plugin->WebExists(ctx)) {
      cells.push_back(Cell(
          "col-3", menu.Item("misc_ctl", "Панель управления",
                             "btn btn-outline-success btn-block",
                             {{"sub_action", "main"}, {"PluginName", *name}})));
    }
    rows.push_back(elements::Tr(std::move(cells)));
  }
  return macros::Block(
      "/ctl", std::move(result),
      elements::Table({{"class", "table w-auto"},
                       {"style", "margin-left: auto; margin-right: auto;"}},
                      {elements::Tbody(std::move(rows))}));
}

tk::Result Edit(const Context& ctx, structs::Session* session, Params params) {
  return ListPage(ctx, session, std::move(params));
}

}  // namespace vorn::ctl_ng::actions::misc
