// Reading the named parameters of a plugin's Do call.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/vorntypes/message.h"

namespace vorn::vorntypes {

// The text parameter `name`; a missing one or one of another type fails with
// `parameter "<name>" is missing or not a text`.
commerr::Result<std::string> TextParam(const Params& params,
                                       const std::string& name);

}  // namespace vorn::vorntypes
