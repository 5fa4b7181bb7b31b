#include "cfg/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "lib/commerr/commerr.h"

namespace vorn::cfg {

commerr::Result<std::string> RandomPassword() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr size_t kLength = 24;
  constexpr size_t kAlphabetSize = sizeof kAlphabet - 1;  // 62
  std::string out;
  while (out.size() < kLength) {
    uint8_t bytes[64];
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return commerr::Fail(commerr::Trace(commerr::FromErrno("getrandom", errno)));
    }
    // Rejection sampling keeps every character equally likely.
    for (ssize_t i = 0; i < n && out.size() < kLength; ++i) {
      if (bytes[i] < 256 - 256 % kAlphabetSize) {
        out += kAlphabet[bytes[i] % kAlphabetSize];
      }
    }
  }
  return out;
}

}  // namespace vorn::cfg

namespace vorn::cfg {

commerr::Result<std::string> NewNodeIDText() {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return commerr::Fail(commerr::Trace(commerr::FromErrno("getrandom", errno)));
    }
    got += n;
  }
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : b) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
  }
  return out;
}

}  // namespace vorn::cfg
