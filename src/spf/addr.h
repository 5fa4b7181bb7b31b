// IP addresses as SPF compares them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::spf {

struct Addr {
  bool v6 = false;
  // IPv4 in the first four bytes.
  std::array<uint8_t, 16> b{};
};

// Parses dotted-quad IPv4 or IPv6 text; an IPv4-mapped IPv6 address becomes
// IPv4.
std::optional<Addr> ParseAddr(const std::string& text);
// Strict dotted-quad text only.
std::optional<Addr> ParseIPv4(const std::string& text);
std::optional<Addr> ParseIPv6(const std::string& text);
bool InNet(const Addr& ip, const Addr& net, int prefix);
std::string AddrText(const Addr& a);
// The reverse-lookup name: "4.3.2.1.in-addr.arpa" or the nibbles of an IPv6
// address under "ip6.arpa".
std::string ReverseName(const Addr& a);
// The dotted form of the %{i} macro: dotted quad, or the 32 nibbles
// joined by ".".
std::string MacroIP(const Addr& a);

}  // namespace vorn::spf
