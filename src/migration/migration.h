// Migration mode: a mail domain moves to this server from its old servers
// one mailbox at a time. While it migrates, only the mailboxes listed as
// moved (the local e-mails) are delivered here; mail for its other
// addresses goes to the old servers under a second name of the domain (the
// virtual domain), and mail from the virtual domain is mapped back. Every
// setting lives in the settings database and is read at each use; the
// domain inside a key is used as the caller passes it (the console passes
// mail domains lower-cased).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::migration {

using commerr::Error;
using commerr::Result;
using context::Context;

// The global switch "MigrationMode"; callers test it before any per-domain
// setting. A read failure is a debug line and false.
bool Enabled(const Context& ctx);

// Whether migration is on for `domain`; a read failure is a debug line and
// false.
bool EnabledForDom(const Context& ctx, const std::string& domain);

// The domain's virtual domain, empty when unset.
Result<std::string> VirtualDomByDom(const Context& ctx,
                                    const std::string& domain);

// The real domain behind a virtual domain; nullopt when it is none (a read
// failure is a debug line and nullopt).
std::optional<std::string> DomByVirtual(const Context& ctx,
                                        const std::string& virtual_domain);

// An address of a virtual domain rewritten to its real domain; any other
// address, or one without "@", unchanged. No letter case is changed.
Result<std::string> FromVirtual(const Context& ctx, const std::string& address);

// An address of a migrating domain rewritten, lower-cased, to the domain's
// virtual domain; any other address unchanged, in its own case.
Result<std::string> ToVirtual(const Context& ctx, const std::string& address);

// Whether the address's mailbox already lives here, in any letter case.
bool IsLocalEmail(const Context& ctx, const std::string& address);

Result<std::vector<std::string>> GetLocalEmails(const Context& ctx,
                                                const std::string& domain);
Result<int64_t> CountLocalEmails(const Context& ctx, const std::string& domain);

// The domain's old servers as stored.
Result<std::vector<std::string>> GetOtherServers(const Context& ctx,
                                                 const std::string& domain);

// The old servers resolved to addresses, IPv6 ones in brackets, without
// repeats; a server that does not resolve is left out.
Result<std::vector<std::string>> GetOtherServersIPs(const Context& ctx,
                                                    const std::string& domain);

// The address of a line of the local e-mails, lower-cased, without the
// name or angle brackets around it; nullopt when the line is not exactly
// one address.
std::optional<std::string> LocalEmailAddress(std::string_view line);

// "virtual domain is taken": the cause of every refusal of
// CheckVirtualDomain.
extern const Error ErrVirtualDomainTaken;

// Whether `virtual_domain` may stand for `domain`. A local domain, or the
// virtual domain of another domain, both compared in any letter case, is
// refused with an error that wraps ErrVirtualDomainTaken and says why; a
// failed settings read is returned as it is. Mail to a taken name would
// loop or be taken from its owner.
Error CheckVirtualDomain(const Context& ctx, const std::string& domain,
                         const std::string& virtual_domain);

// Switches migration on for `domain` and stores its settings. Refused
// before anything is written: a virtual domain that CheckVirtualDomain
// refuses, and a local e-mail line
// that is no address. The local e-mails are stored as their parsed
// addresses, lower-cased; the old servers trimmed, without empty lines and
// bare IPv6 addresses. When the virtual domain changes, the old one's
// reverse entry is deleted if it still points to `domain`. Not atomic: a
// failed write keeps the writes before it.
Error SetSettings(const Context& ctx, const std::string& domain,
                  const std::string& virtual_domain,
                  const std::vector<std::string>& local_emails,
                  const std::vector<std::string>& other_servers);

// Removes every migration setting of the domain.
Error DelSettings(const Context& ctx, const std::string& domain);

}  // namespace vorn::migration
