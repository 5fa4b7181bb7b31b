/*
 * Wraps content under the result's title, surrounds its controls with separators and adds a back
 * button when asked, then returns the changed result.
 */
#include "ctl_ng/macros/macros.h"

namespace vorn::ctl_ng::macros {

tk::Result Block(const std::string& path, tk::Result result, El content) {
  std::vector<El> parts;
  if (!result.Title.empty()) {
    parts.push_back(elements::P({{"class", "text-center font-weight-bold"}},
                                {elements::Text(result.Title)}));
  }
  parts.push_back(std::move(content));
  // Must precede the back button: with BackAction alone, Controls then gets one separator before
  // the button, not two.
  if (!result.Controls.empty()) {
    result.Controls.insert(result.Controls.begin(), Separator());
  }
  if (result.BackAction) {
    result.Controls.push_back(Separator());
    result.Controls.push_back(MenuLine(
        tk::NewMenu(path).Item(result.BackAction->Action, "Назад",
                               "btn btn-outline-secondary btn-sm btn-block",
                               result.BackAction->Args)));
  }
  result.Block = elements::Group(std::move(parts));
  return result;
}

}  // namespace vorn::ctl_ng::macros
