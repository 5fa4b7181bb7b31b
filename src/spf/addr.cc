/*
 * Converts IP addresses between text, the byte form in Addr and the names used in DNS, and tests
 * whether an address lies in a network. ParseAddr folds IPv4-mapped addresses into IPv4, which
 * matters because InNet refuses to compare different families.
 */
#include "spf/addr.h"

#include <arpa/inet.h>

#include <cstring>

namespace vorn::spf {

std::optional<Addr> ParseIPv4(const std::string& text) {
  Addr a;
  // inet_pton accepts only the strict dotted quad.
  if (inet_pton(AF_INET, text.c_str(), a.b.data()) != 1) return std::nullopt;
  return a;
}

std::optional<Addr> ParseIPv6(const std::string& text) {
  Addr a;
  a.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), a.b.data()) != 1) return std::nullopt;
  return a;
}

std::optional<Addr> ParseAddr(const std::string& text) {
  if (auto a = ParseIPv4(text)) return a;
  auto a = ParseIPv6(text);
  if (!a) return std::nullopt;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a->b.data(), kMapped, 12) == 0) {
    Addr v4;
    std::memcpy(v4.b.data(), a->b.data() + 12, 4);
    return v4;
  }
  return a;
}

// Compares whole bytes, then the leading bits of the last one: prefix 20 uses the masks 0xff, 0xff
// and 0xf0. Prefix 0 matches every address of the family; above 128 the loop would run past the
// array.
bool InNet(const Addr& ip, const Addr& net, int prefix) {
  if (ip.v6 != net.v6) return false;
  for (int i = 0; prefix > 0; ++i, prefix -= 8) {
    uint8_t mask =
        prefix >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - prefix));
    if ((ip.b[i] & mask) != (net.b[i] & mask)) return false;
  }
  return true;
}

std::string AddrText(const Addr& a) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.b.data(), buf, sizeof buf);
  return buf;
}

std::string MacroIP(const Addr& a) {
  if (!a.v6) return AddrText(a);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i) out += '.';
    out += kHex[a.b[i] >> 4];
    out += '.';
    out += kHex[a.b[i] & 15];
  }
  return out;
}

std::string ReverseName(const Addr& a) {
  std::string out;
  if (!a.v6) {
    for (int i = 3; i >= 0; --i) out += std::to_string(a.b[i]) + ".";
    return out + "in-addr.arpa";
  }
  static const char kHex[] = "0123456789abcdef";
  // Runs backwards by nibble, so the low half of a byte goes before its high half.
  for (int i = 15; i >= 0; --i) {
    out += kHex[a.b[i] & 15];
    out += '.';
    out += kHex[a.b[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

}  // namespace vorn::spf
