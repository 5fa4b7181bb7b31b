#include "util/restart.h"

#include <fmt/core.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::util {

commerr::Error Restart(const context::Context& ctx) {
  try {
    std::thread([channel = vorntypes::CtxValues(ctx).Restart] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // Fails at once when the generation has retired its channel.
      channel->Send(true);
    }).detach();
  } catch (const std::system_error& e) {
    return commerr::Trace(commerr::New(fmt::format("restart: {}", e.what())));
  }
  return {};
}

}  // namespace vorn::util
