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
// on; a position past the end is moved back to the end first. The store
// keeps no context: one kept by something the context holds (a test's
// queue keeps the buffers it hands out) would never be freed.
std::shared_ptr<vorntypes::MessageReaderWriter> NewBytesReaderWriter(
    const context::Context& ctx, std::string initial);

}  // namespace vorn::helpers
