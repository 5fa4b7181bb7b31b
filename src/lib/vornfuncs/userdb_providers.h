// The user-database providers, kept in the settings database: the list
// "UserDBProviders" of source identifiers in the order they were added, and
// per provider the keys "UserDBProviders|<source id>|<field>".
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::vornfuncs {

// The provider of `source_id`; vornerrors::ErrUserDBNoSuchProvider
// (untraced, for comparison by identity) when the identifier is not listed,
// even when keys of it exist. A listed provider whose keys are missing comes
// back with empty fields.
commerr::Result<vorntypes::UserDBProvider> GetUserDBProvider(
    const context::Context& ctx, const std::string& source_id);

// Every provider in list order; one that cannot be read is written as a
// debug line and left out. Only a failure to read the list is returned.
commerr::Result<std::vector<vorntypes::UserDBProvider>> GetUserProviders(
    const context::Context& ctx);

// Lists the provider's source identifier unless it is listed already, then
// writes its fields, the mail domain trimmed and lower-cased. Not atomic: a
// failure leaves the writes made before it.
commerr::Error SetUserDBProvider(const context::Context& ctx,
                                 const vorntypes::UserDBProvider& provider);

// Deletes the provider's keys and its list entry; an identifier that is not
// configured deletes nothing and succeeds.
commerr::Error DelUserDBProvider(const context::Context& ctx,
                                 const std::string& source_id);

}  // namespace vorn::vornfuncs
