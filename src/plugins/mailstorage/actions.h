// The storage Do actions of a mail domain: global filtering rules, system
// folders, deleted-message counts, the plugin's configuration and host. Each
// goes to the plugin bound to exactly `mail_domain` ("plugin for domain not
// found" otherwise) with the domain as "mail_domain".
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;

Result<std::vector<vorntypes::RuleStruct>> GetParsedGlobalRules(
    const Context& ctx, const std::string& mail_domain);

// Replaces the domain's global rules with `rules`.
Error SaveGlobalRules(const Context& ctx, const std::string& mail_domain,
                      const std::vector<vorntypes::RuleStruct>& rules);

// "INBOX" and the domain's default folders, in modified UTF-7.
Result<std::vector<std::string>> GetSystemFolders(
    const Context& ctx, const std::string& mail_domain);

// The number of messages flagged deleted in folder `mb_name` of the
// mailbox `lp`.
Result<uint64_t> GetDelMsgCount(const Context& ctx, const std::string& lp,
                                const std::string& mail_domain,
                                const std::string& mb_name);

// The plugin's configuration of the domain, as the plugin gives it.
Result<std::any> GetConfig(const Context& ctx, const std::string& mail_domain);

// The host the domain's storage runs on; the maildir storage does not know
// the action, so with it this fails.
Result<std::string> GetHost(const Context& ctx, const std::string& mail_domain);

}  // namespace vorn::mailstorage
