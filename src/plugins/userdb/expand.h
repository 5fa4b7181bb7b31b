// Alias expansion across the local mail domains.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::userdb {

// The final addresses that `alias` reaches, without `alias` itself, in no
// fixed order. Each provider of a local domain expands the aliases of its
// own domain; an address it gives in another local domain is expanded
// there in turn (each address at most once per call, so loops between
// domains end). Empty when the alias reaches only itself. Fails when the
// local domains cannot be read, and with the failure of a user database
// that could not be read (vornerrors::ErrUserDBUnavailable) on the way;
// other problems are debug lines.
commerr::Result<std::vector<std::string>> ExpandAlias(
    const context::Context& ctx, const std::string& alias);

}  // namespace vorn::userdb
