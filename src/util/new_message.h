// Mail the server itself sends: rule redirects, copies and replies,
// delivery notices and calendar invitations.
#pragma once

#include <functional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/strings.h"
#include "lib/vorntypes/records.h"

namespace vorn::util {

// `text` from `sender` to `rcpts` as a message of this server: written
// and flushed into a temporary buffer of the open queue and wrapped as a
// QueueMessage from "127.0.0.1" with "ServerName" as HELO name and no TLS.
// On a failure the buffer is destroyed and the error comes back traced.
commerr::Result<vorntypes::QueueMessage> NewLocalMessage(
    const context::Context& ctx, const std::string& text,
    const std::string& sender, const helpers::StringSet& rcpts);

// Makes such a message and queues it (vornfuncs::AddToQueue), answering
// its message ID. `on_queue_failure`, when set, runs when only the
// queueing itself failed, before the error comes back.
commerr::Result<std::string> QueueNewMessage(
    const context::Context& ctx, const std::string& text,
    const std::string& sender, const helpers::StringSet& rcpts,
    const std::function<void()>& on_queue_failure = {});

}  // namespace vorn::util
