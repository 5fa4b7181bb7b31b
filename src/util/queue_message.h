// The record that carries a received message into the queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/helpers/strings.h"
#include "lib/vorntypes/records.h"

namespace vorn::util {

// A QueueMessage of the given parts whose ID is a new identifier, 32 hex
// digits of a random UUID, "@" and "ServerName"; the recipients are the
// members of `rcpts` in no fixed order. A failed read of "ServerName"
// comes back traced; a failing random source is raised.
commerr::Result<vorntypes::QueueMessage> NewQueueMessage(
    const context::Context& ctx,
    std::shared_ptr<vorntypes::MessageReaderWriter> rw, const std::string& ip,
    const std::string& helo, bool tls, const std::string& sender,
    const helpers::StringSet& rcpts, std::vector<std::string> listed_at);

}  // namespace vorn::util
