// The processing of one due queue item: read its message, drop a second
// delivery of the same message to the same recipient, clean the delivery
// header fields, and deliver it locally or hand it to the remote road.
#pragma once

#include <functional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/delivery/open_mailbox.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

// What one processing came to, and the ID under which a delivery of this
// message to this recipient is remembered (empty when the processing
// failed before the message's ID was known).
struct Processed {
  commerr::Error outcome;
  std::string seenId;
};

// Delivers the item to a remote server; `item.Body` may be replaced.
using RemoteSend = std::function<commerr::Error(const context::Context&,
                                                vorntypes::DeliveryItem&)>;

// Asked about a message's seen ID once the seen map has not found it:
// no error to go on with the delivery, otherwise the outcome instead.
using SeenCheck = std::function<commerr::Error(const std::string& seen_id)>;

// A local delivery takes the recipient's mailbox from `boxes`.
Processed processMsg(const context::Context& ctx,
                     vorntypes::SmtpQueuePlugin& queue,
                     const vorntypes::QueueItem& qItem,
                     const RemoteSend& send_remote, OpenMailbox& boxes,
                     const SeenCheck& unrecorded = {});

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
