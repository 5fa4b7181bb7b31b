// Secrets and identifiers drawn from the system's secure random source.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::cfg {

// 24 letters and digits for a new administrator password.
commerr::Result<std::string> RandomPassword();

}  // namespace vorn::cfg

