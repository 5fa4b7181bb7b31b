// DNS record lookups (MX, TXT, A, AAAA, PTR) through an asynchronous stub
// resolver, with a time-out per query and the caller's context respected.
// A name that exists without records of the asked type (ErrNoData) and a
// name that does not exist (ErrNXDomain) are told apart from failures; a
// query that got no answer in time fails with an error whose Timeout() is
// true.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::dns {

using commerr::Error;
using commerr::Result;

// Compared with commerr::Is().
extern const Error ErrNoData;    // "no records of the asked type"
extern const Error ErrNXDomain;  // "no such domain"

struct Mx {
  uint16_t pref = 0;
  std::string host;  // without the final dot; "" for a null MX (".")
  friend bool operator==(const Mx&, const Mx&) = default;
};

struct Options {
  // "address" or "address:port" ("[v6]:port" for IPv6 with a port); empty
  // means the servers of the system's resolver configuration.
  std::vector<std::string> servers;
  // How long one try of one query waits for its answer.
  std::chrono::milliseconds timeout{5000};
  int tries = 2;
};

// Each lookup uses a channel of its own, so a Resolver may be shared by
// threads.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(Options opts) : opts_(std::move(opts)) {}

  // In the order of preference (lowest first), ties in answer order.
  Result<std::vector<Mx>> LookupMX(const context::Context& ctx,
                                   std::string_view name) const;
  // Each record's strings joined without separators.
  Result<std::vector<std::string>> LookupTXT(const context::Context& ctx,
                                             std::string_view name) const;
  // Addresses as text.
  Result<std::vector<std::string>> LookupA(const context::Context& ctx,
                                           std::string_view name) const;
  Result<std::vector<std::string>> LookupAAAA(const context::Context& ctx,
                                              std::string_view name) const;
  // The names of the IPv4 or IPv6 address `ip` (given as text), without the
  // final dot.
  Result<std::vector<std::string>> LookupPTR(const context::Context& ctx,
                                             std::string_view ip) const;

 private:
  Result<std::vector<unsigned char>> Query(const context::Context& ctx,
                                           std::string_view name,
                                           int type) const;
  Options opts_;
};

// The name asked for the PTR records of `ip`: "4.3.2.1.in-addr.arpa" or the
// nibble form under "ip6.arpa"; "" when `ip` is not an address.
std::string ReverseName(std::string_view ip);

}  // namespace vorn::dns
