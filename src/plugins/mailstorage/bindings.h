// The binding of each local mail domain to one storage plugin, kept in the
// settings database (vornfuncs) and read afresh at every call: which domains
// are local, the binding of a domain, an address or a console position, and
// making and removing bindings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "lib/vorntypes/records.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::MailStorage;

// Every binding in list order.
Result<std::vector<MailStorage>> GetStorageList(const Context& ctx);

// The domains of the bindings, in list order, spelled as stored.
Result<std::vector<std::string>> GetLocalDomains(const Context& ctx);

// Whether the domain of `email` is local, compared in lower case; an
// address without "@" gives "invalid email".
Result<bool> MboxIsLocal(const Context& ctx, const std::string& email);

// The first binding whose domain equals `domain` in lower case;
// vornerrors::ErrMailStorageNoSuchStorage, untraced, when none does.
Result<MailStorage> GetStorageByDomain(const Context& ctx,
                                       const std::string& domain);

// The binding of the domain of `email` ("invalid email" without one).
Result<MailStorage> GetStorageByEmail(const Context& ctx,
                                      const std::string& email);

// The binding at position `idx` (from 0) of the list; a position outside
// the list, or a list that cannot be read, gives
// "no mailstorage with this index".
Result<MailStorage> GetStorageByIdx(const Context& ctx, int64_t idx);

// Whether `mail_domain` has a binding, in any letter case.
Result<bool> MailStorageDomainExists(const Context& ctx,
                                     const std::string& mail_domain);

// Stores the plugin's settings of the domain and binds the domain to the
// plugin. A domain that is bound already fails with
// ErrPluginsMailStorageDomainExists (untraced) before anything is written.
// The domain is used trimmed and lower-cased, as the bindings store it.
// Not atomic: a failure keeps the steps made before it.
Error CreateStorage(const Context& ctx, const std::string& mail_domain,
                    const std::string& plugin_name,
                    const vorntypes::FormParams& options);

// The binding of `mail_domain`, in any letter case, when it names
// `plugin_name`: ErrMailStorageNoSuchStorage when the domain is not bound,
// ErrNoSuchMailDomain when it is bound to another plugin.
Result<MailStorage> GetStorageOfPlugin(const Context& ctx,
                                       const std::string& plugin_name,
                                       const std::string& mail_domain);

// Deletes the plugin's settings of the domain and then the binding, once
// the binding is found to name this plugin (GetStorageOfPlugin); a refusal
// leaves both whole.
Error RemoveStorage(const Context& ctx, const std::string& plugin_name,
                    const std::string& mail_domain);

}  // namespace vorn::mailstorage
