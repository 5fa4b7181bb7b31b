// Restart requests from the console.
#pragma once

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::util {

// Asks the generation of `ctx` to restart one second from now and returns
// at once. A generation takes one request; later ones, and requests that
// reach a generation that has ended, are dropped without blocking. Fails
// only when no thread can be made to wait out the second.
commerr::Error Restart(const context::Context& ctx);

}  // namespace vorn::util
