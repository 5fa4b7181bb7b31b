/*
 * Decides whether a client address lies in a list of networks and whether a sender fits a list of
 * patterns. Both tests fetch their list through ReadList, try the entries in order and stop at the
 * first match, so later entries are neither parsed nor logged; an empty list matches nothing.
 * Networks are compared by their leading bits on parsed bytes, patterns as lower-cased text.
 * IsAddressOrNetwork uses the same parsers as the network test, so the two agree on which entries
 * are valid.
 */
#include "util/access_lists.h"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/base/holders.h"

namespace vorn::util {
namespace {

using commerr::Result;
using context::Context;

// An IPv4 address uses the first four bytes. An address written in IPv6
// form is IPv6, also when it maps an IPv4 address.
struct Addr {
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};
};

struct Prefix {
  Addr addr;
  int bits = 0;
};

// The form of the text decides the family. A successful IPv6 parse fills all 16 bytes, so nothing
// of the IPv4 attempt can remain in them.
std::optional<Addr> ParseAddr(const std::string& text) {
  Addr addr;
  if (inet_pton(AF_INET, text.c_str(), addr.bytes.data()) == 1) {
    addr.v4 = true;
    return addr;
  }
  if (inet_pton(AF_INET6, text.c_str(), addr.bytes.data()) == 1) return addr;
  return std::nullopt;
}

// The decimal prefix length: digits only, no leading zero.
std::optional<int> ParseBits(std::string_view text, int max) {
  // At most three digits keeps the sum below 1000, so it cannot overflow before the check against
  // `max`. "0" passes, "08" and an empty length do not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  int bits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > max) return std::nullopt;
  return bits;
}

// "address/bits"; host bits beyond the prefix are allowed.
std::optional<Prefix> ParsePrefix(const std::string& text) {
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  auto addr = ParseAddr(text.substr(0, slash));
  if (!addr) return std::nullopt;
  auto bits =
      ParseBits(std::string_view(text).substr(slash + 1), addr->v4 ? 32 : 128);
  if (!bits) return std::nullopt;
  return Prefix{*addr, *bits};
}

bool Contains(const Prefix& prefix, const Addr& addr) {
  if (prefix.addr.v4 != addr.v4) return false;
  int full = prefix.bits / 8;
  for (int i = 0; i < full; ++i) {
    if (prefix.addr.bytes[i] != addr.bytes[i]) return false;
  }
  int rest = prefix.bits % 8;
  // Needed for more than speed: with a /128 prefix `full` is 16, and the masked comparison would
  // read past the array.
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (prefix.addr.bytes[full] & mask) == (addr.bytes[full] & mask);
}

void DebugParseError(const Context& ctx, std::string text) {
  journal::Debug(ctx, commerr::Trace(commerr::New(std::move(text))));
}

bool EntryHolds(const Context& ctx, std::string entry, const std::string& ip) {
  if (entry.find('/') == std::string::npos) {
    auto single = ParseAddr(entry);
    if (!single) {
      DebugParseError(ctx, fmt::format("invalid IP address: {}", entry));
      return false;
    }
    entry += single->v4 ? "/32" : "/128";
  }
  auto prefix = ParsePrefix(entry);
  if (!prefix) {
    DebugParseError(ctx, fmt::format("invalid CIDR address: {}", entry));
    return false;
  }
  // The client address is parsed anew for each valid entry, so a malformed one writes a debug line
  // per such entry rather than one per call.
  auto addr = ParseAddr(ip);
  if (!addr) {
    DebugParseError(ctx, fmt::format("invalid IP address: {}", ip));
    return false;
  }
  return Contains(*prefix, *addr);
}

// Case is not handled here: the caller must pass both strings lower-cased.
bool PatternMatches(const std::string& entry, std::string_view sender) {
  bool lead = entry.starts_with('*');
  bool trail = entry.ends_with('*');
  if (!lead && !trail) return sender == entry;
  // All stars at either end are dropped, so "**spam*" searches for "spam". An entry of stars alone
  // leaves an empty core, which is found in every sender, the empty one included.
  size_t first = entry.find_first_not_of('*');
  std::string_view core =
      first == std::string::npos
          ? std::string_view()
          : std::string_view(entry).substr(
                first, entry.find_last_not_of('*') - first + 1);
  if (lead && trail) return sender.find(core) != std::string_view::npos;
  if (lead) return sender.ends_with(core);
  return sender.starts_with(core);
}

Result<std::vector<std::string>> ReadList(const Context& ctx,
                                          const std::string& key) {
  auto list = vornsettings::base::StringList(key).Get(ctx);
  if (!list) return commerr::Fail(commerr::Trace(list.error()));
  return list;
}

}  // namespace

bool IsAddressOrNetwork(const std::string& entry) {
  return entry.find('/') == std::string::npos ? ParseAddr(entry).has_value()
                                              : ParsePrefix(entry).has_value();
}

Result<bool> IPinCIDRlist(const Context& ctx, const std::string& key,
                          const std::string& ip) {
  auto list = ReadList(ctx, key);
  if (!list) return commerr::Fail(commerr::Trace(list.error()));
  for (const std::string& entry : *list) {
    if (EntryHolds(ctx, entry, ip)) return true;
  }
  return false;
}

Result<bool> SenderMatchPattern(const Context& ctx, const std::string& key,
                                const std::string& sender) {
  auto list = ReadList(ctx, key);
  if (!list) return commerr::Fail(commerr::Trace(list.error()));
  std::string lower = uc::ToLower(sender);
  for (const std::string& entry : *list) {
    if (PatternMatches(uc::ToLower(entry), lower)) return true;
  }
  return false;
}

}  // namespace vorn::util
