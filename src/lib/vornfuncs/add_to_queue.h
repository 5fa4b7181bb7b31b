// The one way a message enters the SMTP queue.
#pragma once

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::vornfuncs {

// Queues `msg` once per recipient, in order, through the action
// "add_message_for_rcpt" of the generation's queue plugin, with the
// parameters "rcpt" (std::string), "header" (std::string, this recipient's
// Received header) and "message" (const vorntypes::QueueMessage*, `msg`
// itself). All recipients share one date, taken when the call starts; the
// HELO name, sender and recipient lose their control characters in the
// header, so a client cannot add header lines of its own. The first failure
// stops the loop: the items already added for this message are removed
// again (a retrying client then queues each recipient once) and the failure
// comes back traced. Whatever happens, the message's ReaderWriter is
// destroyed before the call returns; `msg` itself stays the caller's. A
// message queued for every recipient raises the generation's QueueWake.
commerr::Error AddToQueue(const context::Context& ctx,
                          const vorntypes::QueueMessage& msg);

}  // namespace vorn::vornfuncs
