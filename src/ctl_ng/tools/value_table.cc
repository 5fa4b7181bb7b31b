/*
 * Shows a list of strings as a two-column table, each value beside a menu item that carries it
 * under the table's field name to the table's action.
 */
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::tools {

El ValueRows(const ValueTable& table, const std::vector<std::string>& values) {
  // An empty list gives the notice alone, so the headings never stand above a table without rows.
  if (values.empty()) return Notice(table.Empty);
  const tk::Menu menu = tk::NewMenu("/ctl");
  std::vector<El> rows;
  rows.reserve(values.size());
  for (const std::string& value : values) {
    rows.push_back(
        elements::Tr({elements::CompactTag("td", {}, {elements::Text(value)}),
                      elements::Td({menu.Item(table.Action, table.Button,
                                              "btn btn-secondary btn-sm",
                                              {{table.Field, value}})})}));
  }
  return elements::Table(
      {{"class", table.Class}},
      {elements::Thead(
           {elements::Tr({elements::Th({}, {elements::Text(table.Heading)}),
                          elements::Th({}, {elements::Text("Действие")})})}),
       elements::Tbody(std::move(rows))});
}

}  // namespace vorn::ctl_ng::tools
