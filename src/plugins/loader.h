// The loader that registers the program's plugins in a new pool for every
// generation.
#pragma once

#include <memory>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::plugins {

// Puts a new pool filled from `registry` into the context values, checks
// that every required kind is present and initialises every plugin.
commerr::Error LoadPlugins(
    const context::Context& ctx,
    const std::vector<std::shared_ptr<vorntypes::Plugin>>& registry);

}  // namespace vorn::plugins
