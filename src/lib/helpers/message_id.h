// Unique names for message files.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {

// "<unix seconds>.<nanoseconds>-<32 hex digits of a random version-4 UUID>".
// Fails only when the secure random source does.
commerr::Result<std::string> MessageIDfromTime(
    std::chrono::system_clock::time_point t);

// "<unix seconds>.0-<key>": the same name for the same time and key, for a
// store that must happen once however often it is tried.
std::string MessageIDfromKey(int64_t seconds, std::string_view key);

}  // namespace vorn::helpers
