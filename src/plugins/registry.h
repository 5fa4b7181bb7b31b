// The plugins compiled into the program, and the loader that registers
// them in a new pool for every generation.
#pragma once

#include <memory>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::plugins {

// The plugin objects, made once and used for the whole process, in the
// order they are registered.
const std::vector<std::shared_ptr<vorntypes::Plugin>>& Registry();

// Puts a new pool filled from `registry` into the context values, checks
// that every required kind is present and initialises every plugin.
commerr::Error LoadPlugins(
    const context::Context& ctx,
    const std::vector<std::shared_ptr<vorntypes::Plugin>>& registry =
        Registry());

}  // namespace vorn::plugins
