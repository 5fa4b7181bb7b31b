#include "util/restart.h"

#include <fmt/core.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::util {

namespace {
constexpr char kAnswerKey[] = "restart_after_answer";
}  // namespace

commerr::Error Restart(const context::Context& ctx) {
  std::optional<context::Context> answered;
  if (const auto* value = context::ValueAs<context::Context>(ctx, kAnswerKey)) {
    answered = *value;
  }
  try {
    std::thread([channel = vorntypes::CtxValues(ctx).Restart,
                 answered = std::move(answered)] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (answered) answered->Wait();
      // Fails at once when the generation has retired its channel.
      channel->Send(true);
    }).detach();
  } catch (const std::system_error& e) {
    return commerr::Trace(commerr::New(fmt::format("restart: {}", e.what())));
  }
  return {};
}

context::Context AfterAnswer(const context::Context& ctx,
                             context::Context answered) {
  return ctx.WithValue(kAnswerKey, std::move(answered));
}

}  // namespace vorn::util
