/*
 * Filters the old-server entries of a domain before they are stored and turns stored entries into
 * addresses. KeepServer judges the text alone and looks nothing up. ResolveServers strips port and
 * brackets from each entry and hands the bare host to the resolver it is given; LookupHost is the
 * one that asks the system.
 */
#include "migration/servers.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "lib/commerr/commerr.h"
#include "lib/helpers/slices/slices.h"

namespace vorn::migration {
namespace {

bool Bracketed(std::string_view text) {
  return text.starts_with('[') && text.ends_with(']');
}

// `text` without its last ":" and what follows.
std::string_view CutPort(std::string_view text) {
  size_t colon = text.rfind(':');
  return colon == std::string_view::npos ? text : text.substr(0, colon);
}

std::string_view TrimHost(std::string_view text) {
  size_t first = text.find_first_not_of(" []");
  if (first == std::string_view::npos) return {};
  // A character outside the set exists at this point, so find_last_not_of can't return npos.
  return text.substr(first, text.find_last_not_of(" []") - first + 1);
}

}  // namespace

bool KeepServer(const std::string& entry) {
  // Fewer than two colons means a name or IPv4 address with at most a port. Otherwise brackets
  // must remain once the port is cut: "[2001:db8::1]:25" leaves "[2001:db8::1]" and is kept.
  if (std::count(entry.begin(), entry.end(), ':') < 2) return true;
  std::string_view host = entry;
  if (!host.ends_with(']')) host = CutPort(host);
  return Bracketed(host);
}

commerr::Result<std::vector<std::string>> LookupHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return commerr::Fail(
        commerr::New(fmt::format("lookup {}: {}", host, ::gai_strerror(rc))));
  }
  // Frees the whole list on return; the addresses are copied out as text before that.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found,
                                                             ::freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const void* raw = nullptr;
    if (ai->ai_family == AF_INET) {
      raw = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      raw = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(ai->ai_family, raw, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

std::vector<std::string> ResolveServers(const std::vector<std::string>& entries,
                                        const Resolver& resolve) {
  std::vector<std::string> addresses;
  for (const std::string& entry : entries) {
    std::string_view host = entry;
    // An entry that ends in "]" has no port, and cutting "[::1]" at its last colon would destroy
    // the address.
    if (!Bracketed(host)) host = CutPort(host);
    auto found = resolve(std::string(TrimHost(host)));
    if (!found) continue;
    for (const std::string& address : *found) {
      addresses.push_back(address.find(':') == std::string::npos
                              ? address
                              : fmt::format("[{}]", address));
    }
  }
  // Ports are gone by now, so entries that differ only in port fall together.
  return slices::Unique(addresses);
}

}  // namespace vorn::migration
