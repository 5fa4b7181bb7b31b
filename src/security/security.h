// Failed-login counting per client address and bans of addresses that fail
// too often. Every count and ban lives in the settings database, so it
// survives restarts; counting and ban updates are serialised in the
// process, so parallel failures from one address are all counted.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::security {

// Counts one failed login of `ip` and answers whether it banned the
// address (or renewed its ban). Nothing is counted while "AuthSecurity" is
// off or for addresses of "FailedAuthWhitelist". The first failure starts
// a count that lasts "FailedAuthLookupMinutes" from then; the failure that
// brings the count to "MaxFailedAuthAttempts" (tested from the second
// failure on) drops the count, bans the address and writes "Client IP %s
// banned." to the journal. A failed settings access ends the operation at
// that step and comes back traced; what was written before it stays.
commerr::Result<bool> AuthFailed(const context::Context& ctx,
                                 const std::string& ip);

// Answers whether `ip` is banned, lifting its own ban first when it is
// older than "BanTimeMinutes" (GetBannedIPs lifts the others).
// Always false while "AuthSecurity" is off and for whitelisted
// addresses (whose stored bans are left alone).
commerr::Result<bool> IsBanned(const context::Context& ctx,
                               const std::string& ip);

// Lifts the bans older than "BanTimeMinutes" (whatever "AuthSecurity"
// says), then answers the banned addresses in the order they were banned.
commerr::Result<std::vector<std::string>> GetBannedIPs(
    const context::Context& ctx);

// Lifts the ban of `ip`; an address that is not banned changes nothing.
commerr::Error UnBanIP(const context::Context& ctx, const std::string& ip);

}  // namespace vorn::security
