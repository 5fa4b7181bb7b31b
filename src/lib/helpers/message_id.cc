#include "lib/helpers/message_id.h"

#include <fmt/core.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"

namespace vorn::helpers {
namespace {

// 16 bytes of a random version-4, variant-1 UUID, as 32 lower-case hex
// digits.
std::string NewUUIDv4Hex() {
  std::array<unsigned char, 16> b;
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noerrors::Raise(commerr::FromErrno("getrandom", errno));
    got += static_cast<size_t>(n);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::string out;
  out.reserve(32);
  for (unsigned char c : b)
    fmt::format_to(std::back_inserter(out), "{:02x}", c);
  return out;
}

}  // namespace

std::string MessageIDfromTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {  // before 1970: the second below, as Unix time counts
    --secs;
    nanos += 1'000'000'000;
  }
  return fmt::format("{}.{}-{}", secs, nanos, NewUUIDv4Hex());
}

}  // namespace vorn::helpers
