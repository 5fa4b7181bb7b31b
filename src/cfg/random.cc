/*
 * Builds a password by mapping bytes from getrandom onto an alphabet of 62 characters, drawing
 * again until 24 have been accepted.
 */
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
      // 256 % 62 is 8, so bytes from 248 up are dropped; 0 to 247 cover the alphabet exactly four
      // times.
      if (bytes[i] < 256 - 256 % kAlphabetSize) {
        out += kAlphabet[bytes[i] % kAlphabetSize];
      }
    }
  }
  return out;
}

}  // namespace vorn::cfg

