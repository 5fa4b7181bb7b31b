// The settings form of a plugin that serves the whole server and whose
// saving restarts it: the settings database and the SMTP queue.
#pragma once

#include <functional>
#include <string>

#include "lib/commerr/error.h"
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

// How a plugin is described, each looked up by the plugin's name.
struct PluginLookups {
  std::function<commerr::Result<std::string>(const std::string& name)> desc;
  std::function<commerr::Result<vorntypes::SettingsDesc>(
      const std::string& name)>
      settings;
};

// Sets the plugin of `form`: its name, description and settings; the first
// failing lookup is returned.
commerr::Error FillPlugin(const std::string& name, const PluginLookups& lookups,
                          RestartForm* form);

// The form, posting "plugin_name" and "action" = `save_action`, whose
// "Сохранить параметры" first asks to confirm the restart; led by the red
// alert of a posted "err_msg", which also shows the posted values in the
// fields. A settings description the form cannot
// show gives the error page.
tk::Result RestartSettingsPage(const context::Context& ctx,
                               const elements::Params& params,
                               const RestartForm& form);

}  // namespace vorn::ctl_ng::tools
