// What the storage plugin of a local domain gives for a mailbox user or a
// sending domain: the inbox, the quotas and threshold, the relay host. Each
// operation finds the binding of the domain in any letter case and asks the
// bound plugin with the domain as the binding stores it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"
#include "lib/vorntypes/records.h"

namespace vorn::mailstorage {

using commerr::Result;
using context::Context;

// The INBOX of the mailbox `lp` of domain `dom`, created when needed; the
// caller closes it.
Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(const Context& ctx,
                                                        const std::string& lp,
                                                        const std::string& dom);
// The same INBOX opened only to store into (see
// MailstoragePlugin::GetInboxToStore).
Result<std::shared_ptr<vorntypes::ImapFolder>> GetInboxToStore(
    const Context& ctx, const std::string& lp, const std::string& dom);

// The default user quota of the address's domain, in megabytes.
Result<int64_t> GetDefaultQuota(const Context& ctx, const std::string& email);

// The trash allowance beyond the user quota, in megabytes; the plugin's own
// answer is passed on unchanged.
Result<int64_t> GetTrashAdditionalQuota(const Context& ctx,
                                        const std::string& email);

// The quota percentage at which the user is warned.
Result<int64_t> GetQuotaThreshold(const Context& ctx, const std::string& email);

// The relay for mail sent from `domain`: a local domain's own, or with
// migration mode on the one of the real domain behind a migration virtual
// domain ("unknown domain: <domain>" when there is none). nullopt when the
// domain has no relay.
Result<std::optional<vorntypes::SmartHost>> GetSmartHost(
    const Context& ctx, const std::string& domain);

}  // namespace vorn::mailstorage
