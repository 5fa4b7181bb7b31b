// The button of a plugin's settings form that checks the settings as
// posted instead of saving them.
#pragma once

#include <string>

#include "panelkit/elements/elements.h"

namespace vorn::tk {

using elements::El;

// A button that posts the enclosing console form (id "form") with the
// action `action` in place of the form's own, so the plugin's check sees
// every field as typed.
El CheckButton(const std::string& action, const std::string& title);

// A settings-form row: an empty label cell and the CheckButton.
El CheckRow(const std::string& action, const std::string& title);

}  // namespace vorn::tk
