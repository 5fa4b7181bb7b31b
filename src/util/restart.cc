#include "util/restart.h"

#include <chrono>
#include <thread>

#include "lib/vorntypes/ctxvalues.h"

namespace vorn::util {

void Restart(const context::Context& ctx) {
  std::thread([channel = vorntypes::CtxValues(ctx).Restart] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Fails at once when the generation has retired its channel.
    channel->Send(true);
  }).detach();
}

}  // namespace vorn::util
