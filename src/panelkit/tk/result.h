// The page result that every console page and every plugin page answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panelkit/elements/elements.h"

namespace vorn::tk {

using elements::El;
using elements::Params;

// An extra button of the left column.
struct SubMenu {
  std::string Title;
  std::string Action;
  std::string SubAction;  // posted as "sub_action"
  Params SubParams;
};

// What the "Назад" button posts.
struct BackAction {
  std::string Action;
  Params Args;
};

struct Result {
  std::string Title;
  El Block;
  El Script;  // extra head element after the console's scripts
  El CSS;     // extra head element after Script
  std::vector<::vorn::tk::SubMenu> SubMenu;
  std::vector<El> Controls;  // the page's own buttons, already menu lines
  std::optional<::vorn::tk::BackAction> BackAction;
};

}  // namespace vorn::tk
