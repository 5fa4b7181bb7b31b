/*
 * Asks DNS block lists about a client address through the system resolver. GetListedAt turns its
 * text into IPv4 octets once, then runs ListedIn for the zones on several tasks that only read
 * that shared list. The answers are matched to the zones by position, so the result does not
 * depend on which zone replies first. A lookup that fails counts as not listed.
 */
#include "util/dnsbl.h"

#include <fmt/core.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "lib/helpers/slices/slices.h"

namespace vorn::util {
namespace {

using Octets = std::array<uint8_t, 4>;

// Zones asked at the same time by one lookup.
constexpr int kLookupTasks = 4;

// unique_ptr does not call its deleter on null, so the empty list of a failed lookup is never
// passed to freeaddrinfo.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfoList Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may return an address once for each type, and every repeat
  // would be asked of all zones again.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return nullptr;
  return AddrInfoList(list);
}

// The IPv4 addresses `ip` resolves to, IPv4-mapped IPv6 ones included.
std::vector<Octets> IPv4Addresses(const std::string& ip) {
  std::vector<Octets> found;
  AddrInfoList list = Resolve(ip);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Octets octets;
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      // The address is in network byte order, so octets[0] is the first number as written.
      std::memcpy(octets.data(), &sin->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) continue;
      std::memcpy(octets.data(), sin6->sin6_addr.s6_addr + 12, 4);
    } else {
      continue;
    }
    found.push_back(octets);
  }
  return found;
}

// Whether an A record of a zone lists the address: it lies in 127.0.0.0/8
// but outside 127.255.255.0/24, where the zones put their refusals (rate
// limits, blocked resolvers), which list nothing.
bool IsListing(const sockaddr_in& answer) {
  const auto* a = reinterpret_cast<const uint8_t*>(&answer.sin_addr);
  return a[0] == 127 && !(a[1] == 255 && a[2] == 255);
}

bool ListedIn(const std::vector<Octets>& addresses, std::string_view zone) {
  for (const Octets& o : addresses) {
    std::string query =
        fmt::format("{}.{}.{}.{}.{}", o[3], o[2], o[1], o[0], zone);
    addrinfo hints{};
    hints.ai_family = AF_INET;  // only A records are asked
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // No such name and a resolver failure look alike here; either way the next address is tried.
    if (getaddrinfo(query.c_str(), nullptr, &hints, &list) != 0) continue;
    // Owns the list from here on, so the early return below frees it too.
    AddrInfoList answers(list);
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET &&
          IsListing(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> GetListedAt(const std::string& ip) {
  std::vector<Octets> addresses = IPv4Addresses(ip);
  std::vector<std::string> listed;
  // With no IPv4 address there is nothing to ask, and no zone is contacted.
  if (addresses.empty()) return listed;
  const std::vector<std::string_view> zones(kDnsblZones.begin(),
                                            kDnsblZones.end());
  std::vector<bool> answers = slices::GoMap(
      zones, kLookupTasks,
      [&](size_t, std::string_view zone) { return ListedIn(addresses, zone); });
  for (size_t i = 0; i < zones.size(); ++i) {
    if (answers[i]) listed.emplace_back(zones[i]);
  }
  return listed;
}

}  // namespace vorn::util
