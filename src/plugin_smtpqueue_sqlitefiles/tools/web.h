// The pieces of the queue's console pages: the buttons that post back to
// the queue plugin through the console, and the error page.
#pragma once

#include <string>

#include "panelkit/elements/elements.h"
#include "panelkit/tk/alert.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

// A button posting "smtp_queue_ctl" to "/ctl" with `params` and the routing
// fields "sub_action" and "PluginName".
elements::El menuItem(const std::string& plugin_name,
                      const std::string& sub_action, const std::string& label,
                      elements::Params params, const std::string& cls);

// The same button; the browser asks `confirm` and posts only on consent.
elements::El menuConfirmItem(const std::string& plugin_name,
                             const std::string& sub_action,
                             const std::string& label, elements::Params params,
                             const std::string& confirm,
                             const std::string& cls);

// A small form of one text field `name`, pre-filled with `value` and
// showing `label` as its placeholder, and the submit `submit`.
elements::El menuInputItem(const std::string& plugin_name,
                           const std::string& sub_action,
                           const std::string& label, elements::Params params,
                           const std::string& submit, const std::string& name,
                           const std::string& value, const std::string& cls);

// The error page for `err`, whose text goes only to the debug journal:
// the console's own.
using tk::TracedServerError;

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
