#include "main/queue_loop.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <system_error>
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

// The passes the loop started and not yet joined.
class Passes {
 public:
  explicit Passes(std::shared_ptr<sync::Signal> wake)
      : wake_(std::move(wake)) {}

  // Starts a pass on a thread of its own; its end nudges the loop.
  void Start(const context::Context& ctx, const QueuePass& pass) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      running_.push_back(
          {finished, std::jthread([ctx, &pass, finished, wake = wake_] {
             PassTask(ctx, pass);
             *finished = true;
             wake->Nudge();
           })});
    } catch (const std::system_error& e) {
      // No thread for this pass: the next tick or wake-up tries again.
      journal::Debug(ctx, commerr::Trace(commerr::New(fmt::format("queue pass: {}", e.what()))));
    }
  }

  // Joins the finished passes, so threads do not pile up; true when none
  // is left running.
  bool Idle() {
    std::erase_if(running_,
                  [](const RunningPass& p) { return p.finished->load(); });
    return running_.empty();
  }

  void JoinAll() { running_.clear(); }

 private:
  std::shared_ptr<sync::Signal> wake_;
  std::vector<RunningPass> running_;
};

}  // namespace

void queueLoop(const context::Context& ctx,
               std::shared_ptr<sync::Chan<bool>> done, const QueuePass& pass,
               std::chrono::milliseconds period,
               std::shared_ptr<sync::Signal> wake) {
  using Clock = std::chrono::steady_clock;
  // Without a wake signal of the server's, one that nothing raises carries
  // the loop's own nudges.
  if (!wake) wake = std::make_shared<sync::Signal>();
  context::AfterDoneHandle stop =
      context::AfterDone(ctx, [wake] { wake->Nudge(); });
  Passes passes(wake);
  auto next_tick = Clock::now() + period;
  // When the pass asked for by the wake signal may start; kNone when none
  // is asked for.
  constexpr auto kNone = Clock::time_point::max();
  auto wanted = kNone;
  for (;;) {
    bool idle = passes.Idle();
    wake->WaitUntil(idle ? std::min(wanted, next_tick) : next_tick);
    if (ctx.Done()) break;
    auto now = Clock::now();
    if (wake->Take() && wanted == kNone) wanted = now + kWakeDebounce;
    idle = passes.Idle();
    if (now >= next_tick) {
      next_tick += period;
      // A tick starts a pass even while an earlier one runs; the pass itself
      // returns at once then. Started on an idle queue, it also serves the
      // wake-up.
      if (idle) wanted = kNone;
      passes.Start(ctx, pass);
    } else if (idle && now >= wanted) {
      wanted = kNone;
      passes.Start(ctx, pass);
    }
  }
  stop.Stop();
  passes.JoinAll();
  logutils::SystemInfo("Queue stopped");
  done->Send(true);
}

}  // namespace vorn::main
