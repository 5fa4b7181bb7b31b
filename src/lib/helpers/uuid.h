// Random identifiers.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::helpers {

// 32 lower-case hexadecimal digits of a random version-4 UUID (the 16 bytes
// in order, no separators), from the system's secure random source.
commerr::Result<std::string> NewUUIDHex();

}  // namespace vorn::helpers
