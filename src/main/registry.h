// The plugins compiled into the program. This is the one place that knows
// every plugin package; everything else reaches them through the facades,
// except the queue timer's pass, which calls the queue plugin's delivery
// (engines.cc).
#pragma once

#include <memory>
#include <vector>

#include "lib/vorntypes/plugin.h"

namespace vorn::main {

// The plugin objects, made once and used for the whole process, in the
// order they are registered.
const std::vector<std::shared_ptr<vorntypes::Plugin>>& Registry();

}  // namespace vorn::main
