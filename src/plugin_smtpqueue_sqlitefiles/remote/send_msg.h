// Remote delivery of one queue item: sign it with the sender domain's DKIM
// key, then send it to the old servers of a migrating recipient domain, the
// sender domain's smart host, or the MX hosts of the recipient's domain.
#pragma once

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/dns/dns.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/remote/routes.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {

// No error when delivered; ErrQueueSendmailPermanentError after a 5xx
// reply (with the refusal notice queued to the sender); any other error is
// temporary. `item.Body` is replaced by its signed form.
commerr::Error SmtpSendMsg(const context::Context& ctx,
                           vorntypes::DeliveryItem& item,
                           const dns::Resolver& resolver);
// The same with `notice` called in place of the notice to the sender.
commerr::Error SmtpSendMsg(const context::Context& ctx,
                           vorntypes::DeliveryItem& item,
                           const dns::Resolver& resolver,
                           const RefusalNotice& notice);

// Queues the notice about the refusal of `item` to its sender.
RefusalNotice NoticeToSender(const context::Context& ctx,
                             const vorntypes::DeliveryItem& item);

// Replaces `item.Body` by its signed form when `domain` has a DKIM key.
commerr::Error DkimSign(const context::Context& ctx,
                        vorntypes::DeliveryItem& item,
                        const std::string& domain);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
