// DNS block-list lookups of client addresses.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::util {

// The block-list zones asked, in the order their answers are given.
inline constexpr std::array<std::string_view, 7> kDnsblZones = {
    "zen.spamhaus.org",       "bl.spamcop.net",   "b.barracudacentral.org",
    "dnsbl.sorbs.net",        "psbl.surriel.com", "bl.mailspike.net",
    "dnsbl-1.uceprotect.net",
};

// The zones of kDnsblZones that list `ip`, in that order. `ip` is resolved
// as a host name (an address resolves to itself); each IPv4 address, also
// one in IPv4-mapped form, is asked of every zone as its reversed octets
// followed by the zone, for its A records only; an answer in 127.0.0.0/8
// outside 127.255.255.0/24 lists it (the zones answer refusals in the
// latter). IPv6 addresses are never asked. The zones are asked a few at a
// time, each through the system resolver with its own time limits.
std::vector<std::string> GetListedAt(const std::string& ip);

}  // namespace vorn::util
