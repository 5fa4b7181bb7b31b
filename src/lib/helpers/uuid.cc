/*
 * Draws 16 random bytes from the kernel, marks them as a version-4 UUID and spells them in
 * hexadecimal.
 */
#include "lib/helpers/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {

commerr::Result<std::string> NewUUIDHex() {
  std::array<unsigned char, 16> b;
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    // A signal may interrupt the call, and it may return fewer bytes than asked, so the loop
    // requests only the remainder.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return commerr::Fail(commerr::Trace(commerr::FromErrno("getrandom", errno)));
    got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF.
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

}  // namespace vorn::helpers
