// Delivery to the old servers of a domain in migration mode.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/dns/dns.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/remote/routes.h"
#include "plugin_smtpqueue_sqlitefiles/remote/send_mail.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {

// The host and port of an old-server entry: "host", "host:port", "[v6]" or
// "[v6]:port"; the port is 25 when none is given.
std::pair<std::string, int> SplitServer(const std::string& entry);

// Tries the servers in list order, each address of each in turn; no error
// once one took the message, and none is tried after one refused it.
commerr::Error DeliverToOther(const context::Context& ctx,
                              const dns::Resolver& resolver,
                              const Transaction& base,
                              const std::string& domain,
                              const std::vector<std::string>& servers,
                              const vorntypes::DeliveryItem& item,
                              LastServer* last);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
