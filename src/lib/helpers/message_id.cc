/*
 * Builds message file names from a time and a unique part, either a fresh random UUID or the
 * caller's key.
 */
#include "lib/helpers/message_id.h"

#include <fmt/core.h>

#include <cstdint>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uuid.h"

namespace vorn::helpers {
commerr::Result<std::string> MessageIDfromTime(
    std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  // One nanosecond before 1970 divides into 0 and -1, which becomes -1 and 999999999.
  if (nanos < 0) {  // before 1970: the second below, as Unix time counts
    --secs;
    nanos += 1'000'000'000;
  }
  auto uuid = NewUUIDHex();
  if (!uuid) return commerr::Fail(commerr::Trace(uuid.error()));
  return fmt::format("{}.{}-{}", secs, nanos, *uuid);
}

std::string MessageIDfromKey(int64_t seconds, std::string_view key) {
  return fmt::format("{}.0-{}", seconds, key);
}

}  // namespace vorn::helpers
