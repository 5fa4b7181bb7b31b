// The queue's console pages, reached through the console's "smtp_queue_ctl":
// an entry page, the queue's counts with three queue-wide commands, and the
// list of items 50 a page with a sender/recipient filter and commands over
// one item, a page of matches or all matches.
#pragma once

#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {

// The pages by "sub_action", for the plugin's constructor.
PageTable WebActions();

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
