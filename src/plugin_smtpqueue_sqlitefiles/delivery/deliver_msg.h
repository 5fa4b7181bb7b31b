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
// are final; any other failure is LocalDeliveryFailed's outcome. `user`
// names the mailbox the message goes into; it is taken from `boxes`, which
// keeps it open for the next item of the same recipient.
commerr::Error DeliverMsg(const context::Context& ctx,
                          const vorntypes::DeliveryItem& item,
                          const std::string& user, OpenMailbox& boxes);

// The outcome of a local delivery of `item` that failed for `cause`, whose
// journal line names the cause. A cause that every attempt would meet
// again, the message's own (vornerrors::ErrUnreadableMessage) or the LMTP
// server's refusal of the message (a 5xx answer to MAIL, RCPT or the
// data; a refused greeting or LHLO is the server's state, not the
// message's), is final:
// vornerrors::ErrQueueLocalPermanentError, with the notice to the sender
// that `server` (this server's name when empty) did not take the message.
// Any other is vornerrors::ErrQueueDeliveryFailed, tried again later,
// except the end of the pass's time, which is answered as it is.
commerr::Error LocalDeliveryFailed(const context::Context& ctx,
                                   const vorntypes::DeliveryItem& item,
                                   const commerr::Error& cause,
                                   std::string server = {});

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
