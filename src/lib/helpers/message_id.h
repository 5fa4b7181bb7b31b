// Unique names for message files.
#pragma once

#include <chrono>
#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {

// "<unix seconds>.<nanoseconds>-<32 hex digits of a random version-4 UUID>".
// Fails only when the secure random source does.
commerr::Result<std::string> MessageIDfromTime(
    std::chrono::system_clock::time_point t);

}  // namespace vorn::helpers
