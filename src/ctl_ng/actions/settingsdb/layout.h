// Pieces shared by the settings-database pages.
#pragma once

#include "panelkit/elements/elements.h"

namespace vorn::ctl_ng::actions::settingsdb {

// A centred content table holding `rows`.
inline elements::El ContentTable(std::vector<elements::El> rows) {
  return elements::Table({{"class", "table w-auto"},
                          {"style", "margin-left: auto; margin-right: auto;"}},
                         {elements::Tbody(std::move(rows))});
}

inline elements::El Cell(const std::string& cls,
                         std::vector<elements::El> children) {
  return elements::Tag("td", {{"class", cls}}, std::move(children));
}

}  // namespace vorn::ctl_ng::actions::settingsdb
