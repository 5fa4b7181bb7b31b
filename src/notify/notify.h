// Delivery notices: short Russian plain-text messages that tell the sender
// of a message that it was not (yet) delivered, or tell a mailbox owner
// that the mailbox is filling up. A notice is queued like received mail
// from 127.0.0.1 and delivered by the queue like any other message.
//
// Notices never cause notices: nothing is sent about a message whose
// envelope sender is empty or a "delivery-daemon@..." address (the sender
// of every notice), so a notice that cannot be delivered ends where it is.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::notify {

// The message a notice is about. Each notice gets its own notification;
// the quota notice changes it.
struct notification {
  std::string id;      // the queue message ID of that message
  std::string sender;  // its envelope sender
  std::string rcpt;    // its recipient

  // To the sender: the recipient's mailbox is over its quota.
  commerr::Error DeliveryMboxFull(const context::Context& ctx);
  // To the recipient, the mailbox owner: the mailbox is `percent` full.
  commerr::Error DeliveryYourMboxQuotaThreshold(const context::Context& ctx,
                                                int percent);
  // To the sender: the remote server ("host [ip]") refused the message
  // with `message` ("(code) text").
  commerr::Error DeliveryRemoteSrvFail(const context::Context& ctx,
                                       const std::string& server,
                                       const std::string& message);
  // To the sender: the retries are used up and the message was dropped.
  // `last_error` is not shown in the notice.
  commerr::Error DeliveryRetryExceeded(const context::Context& ctx,
                                       const std::string& last_error);
  // To the sender: delivery keeps failing and is retried.
  commerr::Error DeliveryRetryThreshold(const context::Context& ctx,
                                        const std::string& last_error);

  // Queues the notice from the delivery daemon to `sender`, with From =
  // `sender` and To = `rcpt`, unless its addressee is external and
  // external notices are not allowed, or it has no local domain to come
  // from (a warning line); answers whether it was queued.
  commerr::Result<bool> add2queue(const context::Context& ctx,
                                  const std::string& subject,
                                  const std::string& body);
};

// Whether `address` belongs to the migration virtual domain of a mail
// domain (only while migration mode is on).
bool IsMigrationVirtualSender(const context::Context& ctx,
                              const std::string& address);

}  // namespace vorn::notify
