// A task of the generation that runs one short job at a fixed period.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "lib/context/context.h"
#include "lib/sync/chan.h"

namespace vorn::main {

// Runs `tick` every `period` until `ctx` ends, then sends true on `done`.
// Ticks run one after another on the task's own thread.
void timerTask(const context::Context& ctx,
               std::shared_ptr<sync::Chan<bool>> done,
               std::chrono::milliseconds period,
               const std::function<void(const context::Context&)>& tick);

}  // namespace vorn::main
