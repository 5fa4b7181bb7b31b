// A user's mailbox quota and trash quota in kilobytes, for the quota checks
// of the mailbox engine: the user database gives megabytes, the storage of
// the user's domain its default and the trash's additional allowance. A
// quota of 0 means no limit.
#pragma once

#include <cstdint>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::quota {

// The user's own quota, or the domain's default when the user has none
// (a negative quota in the user database); the user database's 0 stays 0
// without asking the default. A failure comes back traced.
commerr::Result<int64_t> GetUserQuota(const context::Context& ctx,
                                      const std::string& user);

// GetUserQuota plus the domain's additional trash quota.
commerr::Result<int64_t> GetUserTrashQuota(const context::Context& ctx,
                                           const std::string& user);

}  // namespace vorn::quota
