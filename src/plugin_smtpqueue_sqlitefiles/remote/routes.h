// The routes of a remote delivery that end at the MX hosts of the
// recipient's domain, and what a failed route means for the queue item.
#pragma once

#include <functional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/dns/dns.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/remote/send_mail.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {

// The last server a route tried.
struct LastServer {
  std::string host;
  std::string ip;
};

// Delivers `item` to the MX hosts of its recipient's domain (port `port`),
// in order of preference, each address in turn, with `base` for everything
// but the address and the server name. A domain without MX records is its
// own single MX host; a null MX fails permanently without a connection.
// No error once a server took the message; a server's refusal of the
// message ends the route there.
commerr::Error DeliverViaMx(const context::Context& ctx,
                            const dns::Resolver& resolver,
                            const Transaction& base,
                            const vorntypes::DeliveryItem& item,
                            LastServer* last, int port = 25);

// Queues the notice about a permanent refusal: the remote server ("host
// [ip]") and its answer ("(code) text").
using RefusalNotice = std::function<commerr::Error(const std::string& server,
                                                   const std::string& answer)>;

// Writes the failure's journal line and gives the outcome: the permanent
// outcome after a refusal of the message (a 5xx answer to MAIL, RCPT or
// the data; `notice` is called), else `err` untraced.
commerr::Error ClassifyFailure(const context::Context& ctx,
                               const vorntypes::DeliveryItem& item,
                               const commerr::Error& err,
                               const LastServer& server, bool over_smart_host,
                               const RefusalNotice& notice);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
