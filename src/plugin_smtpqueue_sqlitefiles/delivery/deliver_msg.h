// Local delivery of one queue item: a hand-off to an LMTP server, or a
// store into the recipient's mailbox after the quota checks and the
// domain's and the user's filtering rules.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/open_mailbox.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

// No error when the message was stored, handed off or redirected by a
// rule. ErrQueueQuotaExceeded for a full mailbox (with the notice to the
// sender queued) and ErrQueueRejectedByRule when a rule turned storing off
// are final; ErrQueueDeliveryFailed and any other error are temporary.
// `user` names the mailbox the message goes into; it is taken from
// `boxes`, which keeps it open for the next item of the same recipient.
commerr::Error DeliverMsg(const context::Context& ctx,
                          const vorntypes::DeliveryItem& item,
                          const std::string& user, OpenMailbox& boxes);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
