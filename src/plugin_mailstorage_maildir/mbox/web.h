// The plugin's console pages for one mail domain, reached through the
// console's "mailstor_ctl": an entry page, the domain's mailboxes 50 a page,
// and the removal of a mailbox with all its mail.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// A page: the request's context, the mail domain and the posted fields
// (with "sdb_plugin_root", "PluginName") in, a vorntypes::WebPage out.
// Every failure is the error page.
using actionFunc = std::function<std::any(const context::Context&,
                                          const std::string& mail_domain,
                                          const vorntypes::FormParams&)>;

// The pages by "sub_action": "main", "mailboxes" and "delete_mailbox".
const std::map<std::string, actionFunc>& WebActions();

}  // namespace vorn::plugin_mailstorage_maildir::mbox
