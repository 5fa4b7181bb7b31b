// Group names from every provider of a domain, merged.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::userdb {

// The groups of every provider of `domain`, in provider order, each name
// once (names compared exactly). The first failing provider fails the call.
commerr::Result<std::vector<std::string>> GetGroups(const context::Context& ctx,
                                                    const std::string& domain);

// The groups of `email` from every provider of its domain, merged the same
// way.
commerr::Result<std::vector<std::string>> GetUserGroups(
    const context::Context& ctx, const std::string& email);

}  // namespace vorn::userdb
