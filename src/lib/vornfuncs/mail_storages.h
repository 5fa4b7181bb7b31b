// The mail storage of each mail domain, kept in the settings database: the
// list "MailStorages" of bound domains in the order they were added, and per
// domain the keys "MailStorages|<domain>|PluginName" and "...|PluginDesc".
// Domains are stored trimmed and lower-cased, and lookups compare them so,
// so a binding made with any spelling can be read, changed and deleted.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::vornfuncs {

// The binding of `domain`; vornerrors::ErrMailStorageNoSuchStorage
// (untraced, for comparison by identity) when the domain is not bound.
commerr::Result<vorntypes::MailStorage> GetMailStorage(
    const context::Context& ctx, const std::string& domain);

// Every binding in list order; one that cannot be read is written as a
// debug line and left out. Only a failure to read the list is returned.
commerr::Result<std::vector<vorntypes::MailStorage>> GetMailStorages(
    const context::Context& ctx);

// Lists the domain unless it is listed already, then writes the binding's
// keys. Not atomic: a failure leaves the writes made before it.
commerr::Error SetMailStorage(const context::Context& ctx,
                              const vorntypes::MailStorage& storage);

// Deletes the domain's keys and its list entry.
commerr::Error DelMailStorage(const context::Context& ctx,
                              const std::string& domain);

}  // namespace vorn::vornfuncs
