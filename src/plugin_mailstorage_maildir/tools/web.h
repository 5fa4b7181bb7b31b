// The pieces of the plugin's console pages: the buttons that post back to
// the plugin through the console, and the error page.
#pragma once

#include <string>

#include "panelkit/elements/elements.h"
#include "panelkit/tk/alert.h"

namespace vorn::plugin_mailstorage_maildir::tools {

// A button posting "mailstor_ctl" to "/ctl" with `params` and the routing
// fields "sub_action", "PluginName" and "MailDomain".
elements::El menuItem(const std::string& plugin_name,
                      const std::string& mail_domain,
                      const std::string& sub_action, const std::string& label,
                      elements::Params params, const std::string& cls);

// The same button; the browser asks `confirm` and posts only on consent.
elements::El menuConfirmItem(const std::string& plugin_name,
                             const std::string& mail_domain,
                             const std::string& sub_action,
                             const std::string& label, elements::Params params,
                             const std::string& confirm,
                             const std::string& cls);

// The error page for `err`, whose text goes only to the debug journal:
// the console's own.
using tk::TracedServerError;

}  // namespace vorn::plugin_mailstorage_maildir::tools
