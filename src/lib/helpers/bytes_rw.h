// A message held in memory: the temporary buffer of a message being
// received or composed.
#pragma once

#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::helpers {

// A store with `initial` as its content, the position at 0, no flags and an
// empty parameter map. Writing at a position replaces everything from there
// on; a position past the end is moved back to the end first.
std::shared_ptr<vorntypes::MessageReaderWriter> NewBytesReaderWriter(
    const context::Context& ctx, std::string initial);

}  // namespace vorn::helpers
