/*
 * Builds the HTML pieces of the plugin pages and merges stored passwords into a posted form. Rows
 * from LabelRow go into a ContentTable, which SettingsForm can wrap, while TypeChoice returns a
 * complete table of its own. The builders take their children by value and move them on, so
 * nothing is shared between calls. KeepPasswords builds no markup and edits the posted map in
 * place.
 */
#include "ctl_ng/tools/plugin_pages.h"

#include "panelkit/tk/menu.h"

namespace vorn::ctl_ng::tools {

El ContentTable(std::vector<El> rows) {
  return elements::Table({{"class", "table w-auto"},
                          {"style", "margin-left: auto; margin-right: auto;"}},
                         {elements::Tbody(std::move(rows))});
}

El Cell(const std::string& cls, std::vector<El> children) {
  return elements::Tag("td", {{"class", cls}}, std::move(children));
}

El LabelRow(const std::string& label, El field) {
  return elements::Tr({elements::Td({elements::Text(label)}),
                       elements::Td({std::move(field)})});
}

El TypeChoice(const std::string& label, const std::string& action,
              const std::string& select, const Params& params,
              const std::vector<vorntypes::NameDesc>& plugins) {
  tk::Rows rows;
  for (const auto& [name, desc] : plugins) {
    // `rows` is still empty while the first entry is built, so the first plugin alone gets
    // "selected".
    rows.push_back({desc, name, rows.empty() ? "selected" : ""});
  }
  return ContentTable(
      {elements::Tr({Cell("col-2", {elements::Text(label)}),
                     Cell("col-3", {tk::NewMenu("/ctl").DropListItem(
                                       action, "", select, "Далее",
                                       "btn btn-outline-primary btn-block",
                                       params, rows)})})});
}

El SettingsForm(std::vector<El> children) {
  return elements::Form({{"action", "/ctl"},
                         {"method", "post"},
                         {"accept-charset", "utf-8"},
                         {"enctype", "application/x-www-form-urlencoded"}},
                        std::move(children));
}

El SettingsFormStyle() {
  return elements::Tag("style", {},
                       {elements::Markup("td {\n"
                                         "\tpadding-left: 1ch !important;\n"
                                         "\tpadding-right: 1ch !important;\n"
                                         "}\n"
                                         "input[type=text] {\n"
                                         "\tmin-width: 40ch;\n"
                                         "}")});
}

void KeepPasswords(const std::map<std::string, std::string>& stored,
                   Params* options) {
  for (const auto& [name, value] : stored) {
    // Skipping an empty stored value keeps operator[] below from adding a field that was not
    // posted.
    if (value.empty()) continue;
    // operator[] adds a missing field as an empty string, so absent and blank fields are treated
    // alike: a stored "old" replaces "", while a posted "new" stays.
    std::string& posted = (*options)[name];
    if (posted.empty()) posted = value;
  }
}

}  // namespace vorn::ctl_ng::tools
