/*
 * Builds the table pieces shared by the blocks, each helper taking ownership of the elements it is
 * given and nesting them one level deeper.
 */
#include "ctl_ng/actions/dashboard/dashboard.h"

namespace vorn::ctl_ng::actions::dashboard {

El RowHeader(El label) {
  return elements::Th({{"scope", "row"}}, {std::move(label)});
}

El RedWhenMissing(const std::string& label, bool missing) {
  // The style attribute is present in both cases, empty when nothing is missing, so the markup
  // keeps one shape.
  return elements::SpanLine({{"style", missing ? "background: #fbe1df;" : ""}},
                            {elements::Text(label)});
}

El Row(El header, std::vector<El> data) {
  return elements::Tr(
      {RowHeader(std::move(header)), elements::Td(std::move(data))});
}

El CentredTable(const std::string& table_class, std::vector<El> rows) {
  return elements::Table({{"class", table_class},
                          {"style", "margin-left: auto; margin-right: auto;"}},
                         {elements::Tbody(std::move(rows))});
}

El BlocksTable(std::vector<El> rows) {
  return elements::Div({}, {CentredTable("table w-auto", std::move(rows))});
}

}  // namespace vorn::ctl_ng::actions::dashboard
