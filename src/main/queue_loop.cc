#include "main/queue_loop.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/saturating.h"
#include "lib/journal/journal.h"
#include "lib/vornsettings/settings.h"
#include "logutils/logutils.h"

namespace vorn::main {
namespace {

constexpr auto kDefaultPassLimit = std::chrono::seconds(900);
// A pass limit the clock can still add to the current time (about a
// century); larger settings mean the same.
constexpr int64_t kLongestPassSeconds = int64_t{100} * 366 * 86400;

void PassTask(const context::Context& ctx, const QueuePass& pass) {
  auto minutes = vornsettings::FromContext(ctx).Queue.JobTtlMinutes.Get(ctx);
  if (!minutes) {
    journal::Debug(ctx, commerr::Trace(minutes.error()));
    return;
  }
  auto limit = *minutes == 0 ? std::chrono::duration_cast<std::chrono::seconds>(kDefaultPassLimit)
                             : std::chrono::seconds(std::min(
                                   helpers::SatMul(*minutes, 60), kLongestPassSeconds));
  auto [pass_ctx, cancel] = context::WithTimeout(ctx, limit);
  if (commerr::Error err = pass(pass_ctx)) journal::Debug(ctx, commerr::Trace(err));
  cancel();
}

struct RunningPass {
  std::shared_ptr<std::atomic<bool>> finished;
  std::jthread thread;
};

}  // namespace

void queueLoop(const context::Context& ctx, std::shared_ptr<sync::Chan<bool>> done,
               const QueuePass& pass, std::chrono::milliseconds period) {
  std::vector<RunningPass> passes;
  auto next = std::chrono::steady_clock::now() + period;
  while (!ctx.WaitFor(next - std::chrono::steady_clock::now())) {
    next += period;
    // Finished passes are joined here, so threads do not pile up.
    std::erase_if(passes, [](const RunningPass& p) { return p.finished->load(); });
    // A tick starts a pass even while an earlier one runs; the pass itself
    // returns at once then.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    passes.push_back({finished, std::jthread([ctx, &pass, finished] {
                        PassTask(ctx, pass);
                        *finished = true;
                      })});
  }
  passes.clear();  // joins every running pass
  logutils::SystemInfo("Queue stopped");
  done->Send(true);
}

}  // namespace vorn::main
