/*
 * Waits on the context between ticks, so its end also cuts a wait short.
 */
#include "main/timer_task.h"

namespace vorn::main {

void timerTask(const context::Context& ctx,
               std::shared_ptr<sync::Chan<bool>> done,
               std::chrono::milliseconds period,
               const std::function<void(const context::Context&)>& tick) {
  auto next = std::chrono::steady_clock::now() + period;
  while (!ctx.WaitFor(next - std::chrono::steady_clock::now())) {
    // Counted from the previous deadline, so a 30 ms tick in a 100 ms period leaves a 70 ms wait.
    next += period;
    tick(ctx);
  }
  done->Send(true);
}

}  // namespace vorn::main
