// The old servers of a migrating domain: which entries are kept, and how
// they are resolved to addresses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::migration {

// Whether an old-server entry may be stored: a host name or IPv4 address,
// or a bracketed IPv6 address, each optionally followed by ":" and a port.
// A bare IPv6 address is refused.
bool KeepServer(const std::string& entry);

// The IP addresses of a host, as texts without brackets.
using Resolver = std::function<commerr::Result<std::vector<std::string>>(
    const std::string& host)>;

// The system resolver; an address literal resolves to itself.
commerr::Result<std::vector<std::string>> LookupHost(const std::string& host);

// The addresses of the entries, in entry order and within an entry in the
// resolver's order, IPv6 ones in brackets, each once. The port is cut off;
// an entry that does not resolve contributes nothing.
std::vector<std::string> ResolveServers(const std::vector<std::string>& entries,
                                        const Resolver& resolve);

}  // namespace vorn::migration
