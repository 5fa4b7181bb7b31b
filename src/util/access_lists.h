// The two list tests of the access rules: a client address inside a list of
// networks, and a sender matching a list of patterns. Both read the list
// under the settings key their caller names, at every call.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::util {

// Whether `ip` lies inside an entry of the string list under `key`. An
// entry is a network in CIDR form or a single address; an IPv4 network
// never holds an address written in IPv6 form (IPv4-mapped included), and
// the other way round. Entries that do not parse, and an `ip` that does
// not, are written as debug lines and match nothing. A failed read of the
// list comes back traced.
commerr::Result<bool> IPinCIDRlist(const context::Context& ctx,
                                   const std::string& key,
                                   const std::string& ip);

// Whether `entry` is what such a list can hold: a single address, or a
// network in CIDR form (an address, "/" and a prefix length of decimal
// digits without a leading zero, at most 32 for IPv4 and 128 for IPv6).
bool IsAddressOrNetwork(const std::string& entry);

// Whether `sender` matches an entry of the string list under `key`, letter
// case aside: "*text*" (and "*") matches a sender holding the text,
// "*text" one ending with it, "text*" one beginning with it, anything else
// only the sender itself; a "*" inside an entry is an ordinary character.
// A failed read of the list comes back traced.
commerr::Result<bool> SenderMatchPattern(const context::Context& ctx,
                                         const std::string& key,
                                         const std::string& sender);

}  // namespace vorn::util
