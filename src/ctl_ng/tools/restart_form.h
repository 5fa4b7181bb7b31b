// The settings form of a plugin that serves the whole server and whose
// saving restarts it (the settings database and the SMTP queue), and the
// page that asks before the restart once the server has checked what the
// form posted: a form asked first would ask about a restart that a refused
// value then never makes.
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

// The form, posting "plugin_name" and "action" = `save_action` on
// "Сохранить параметры" once the browser has checked its fields; led by
// the red alert of a posted "err_msg", which also shows the posted values
// in the fields. A settings description the form cannot show gives the
// error page.
tk::Result RestartSettingsPage(const context::Context& ctx,
                               const elements::Params& params,
                               const RestartForm& form);

// The field that a confirmed save of checked settings posts with "true".
inline constexpr char kConfirmedField[] = "confirmed";

struct RestartConfirm {
  std::string title;
  std::string back_action;
  elements::Params back_args;
  std::string warning;  // what the save will do
  std::string plugin_name;
  std::string save_action;
  std::string submit;  // the button's label
  std::string submit_class;
  // The field posted with "true" by the button.
  std::string confirm_field = kConfirmedField;
};

// The page after a form passed the server's check: `warning` over the
// posted `fields` (tools::SettingsFields), hidden, and the button that asks
// "Сервер будет перезапущен" before it posts them again with `confirm_field`.
tk::Result RestartConfirmPage(const RestartConfirm& page,
                              const elements::Params& fields);

}  // namespace vorn::ctl_ng::tools
