// The settings form of a plugin that serves the whole server and whose
// saving restarts it: the settings database and the SMTP queue.
#pragma once

#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::tools {

struct RestartForm {
  std::string title;
  std::string back_action;
  std::string type_label;  // the caption of the description's row
  std::string plugin_name;
  std::string desc;
  vorntypes::SettingsDesc settings;
  std::string save_action;
  // When not empty, a side button posting `change_action`.
  std::string change_action;
  std::string change_label;
};

// The form, posting "plugin_name" and "action" = `save_action`, whose
// "Сохранить параметры" first asks to confirm the restart; led by the red
// alert of a posted "err_msg". A settings description the form cannot
// show gives the error page.
tk::Result RestartSettingsPage(const context::Context& ctx,
                               const elements::Params& params,
                               const RestartForm& form);

}  // namespace vorn::ctl_ng::tools
