/*
 * Lists the user database providers, each with a button to its settings, a link to its plugin's
 * pages if there are any, and its fault if it has one. ListPage answers the menu action and is
 * also where Delete ends, while Add and Update finish in List with a note from the save.
 * FaultAlert is shared with the edit form so that both word a fault the same way.
 */
#include <string>

#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "panelkit/tk/alert.h"
#include "panelkit/tk/menu.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {

tk::Result ListPage(const Context& ctx, structs::Session*, Params) {
  return List(ctx, "");
}

elements::El FaultAlert(const std::string& fault) {
  return tk::Alert("danger",
                   "Провайдер БД пользователей не работает. " + fault);
}

// A note that is not empty appears as a warning above the table; it accompanies a save that
// succeeded.
tk::Result List(const Context& ctx, const std::string& note) {
  auto providers = vornfuncs::GetUserProviders(ctx);
  if (!providers) return tools::TracedServerError(ctx, providers.error());

  tk::Menu menu = tk::NewMenu("/ctl");
  tk::Result result{
      .Title = "Провайдеры БД пользователей",
      .Controls = {macros::MenuLine(
          menu.Item("add_userdb_provider", "Добавить провайдер",
                    "btn btn-outline-primary btn-sm btn-block", {}))},
  };
  if (providers->empty()) {
    return macros::Block("/ctl", std::move(result),
                         tools::Notice("Нет существующих провайдеров"));
  }
  std::vector<elements::El> rows;
  // The button sends i + 1, so the first provider has "idx" 1 and the second 2. Edit takes 0 as a
  // request for a new provider, so a plain i would open the wrong form for the first row.
  for (size_t i = 0; i < providers->size(); ++i) {
    const auto& provider = (*providers)[i];
    std::vector<elements::El> cells = {tools::Cell(
        "col-6",
        {menu.Button("edit_userdb_provider",
                     elements::Markupf("<b>{}</b> <sub>({})</sub>",
                                       provider.Name, provider.PluginDesc),
                     "btn btn-outline-secondary btn-block",
                     {{"idx", std::to_string(i + 1)}})})};
    if (vorn::userdb::ProviderWebExists(ctx, provider.PluginName)) {
      cells.push_back(tools::Cell(
          "col-3", {menu.Item("userdb_ctl", "Панель управления",
                              "btn btn-outline-success btn-block",
                              {{"sub_action", "main"},
                               {"SourceID", provider.SourceID},
                               {"PluginName", provider.PluginName}})}));
    }
    rows.push_back(elements::Tr(std::move(cells)));
    // Under its buttons, as its own pages say it.
    if (std::string fault = vorn::userdb::ProviderFault(
            ctx, provider.PluginName, provider.SourceID);
        !fault.empty()) {
      // Spans two columns because a provider's row has at most two cells, the settings button and
      // the control panel link.
      rows.push_back(elements::Tr(
          {elements::Tag("td", {{"colspan", "2"}}, {FaultAlert(fault)})}));
    }
  }
  std::vector<elements::El> content;
  if (!note.empty()) content.push_back(tk::Alert("warning", note));
  content.push_back(tools::ContentTable(std::move(rows)));
  return macros::Block("/ctl", std::move(result),
                       elements::Group(std::move(content)));
}

}  // namespace vorn::ctl_ng::actions::userdb
