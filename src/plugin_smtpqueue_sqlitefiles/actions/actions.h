// The named actions that the queue answers through Do.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"
#include "plugin_smtpqueue_sqlitefiles/tools/queue_db.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::actions {

extern const commerr::Error ErrInvalidArgument;  // "invalid argument"
extern const commerr::Error ErrAddFailed;        // "add failed"

// Every action reads the plugin's settings root from "sdb_plugin_root",
// which the plugin face adds.
using ActionFunc = std::function<commerr::Result<std::any>(
    const context::Context&, tools::QueueDB&, const vorntypes::Params&)>;

// "add_message_for_rcpt": queues one recipient's copy of a message; no
//   value. Takes "rcpt" and "header" (std::string) and "message"
//   (const vorntypes::QueueMessage*, read from its start). When it returns
//   without error the spool file and the row are on disk.
// "get_config": {"SMTPQueueDir": D} (gojson::Json).
const std::map<std::string, ActionFunc>& DoActions();

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::actions
