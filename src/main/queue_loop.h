// The queue timer: a queue pass every 10 seconds, and soon after mail is
// queued, each bounded in time.
#pragma once

#include <functional>
#include <memory>

#include "lib/context/context.h"
#include "lib/sync/chan.h"
#include "lib/sync/signal.h"

namespace vorn::main {

// One queue pass; it returns at once when another pass is running.
using QueuePass = std::function<commerr::Error(const context::Context&)>;

// How long a pass asked for by `wake` waits for more mail, so that a burst
// of queued messages shares one pass.
inline constexpr auto kWakeDebounce = std::chrono::milliseconds(5);

// The time between two passes: 10 seconds. Test builds take another from
// VORN_TEST_QUEUE_PERIOD_MS, so that system tests need not wait.
std::chrono::milliseconds QueuePeriod();

// Whether mail being queued starts a pass. Always in the server; test
// builds leave it off when VORN_TEST_QUEUE_WAKE is "0", so that a system
// test can keep what it queued in the queue until the timer's tick.
bool QueueWakes();

// Starts a pass every `period` and, when `wake` is raised, one pass
// kWakeDebounce later. A raise while a pass runs asks for one more pass
// once it has ended; raises before a pass starts share that pass. Runs
// until `ctx` ends, then waits for running passes, writes "Queue stopped"
// and sends true on `done`. A null `wake` leaves the timer alone.
void queueLoop(const context::Context& ctx,
               std::shared_ptr<sync::Chan<bool>> done, const QueuePass& pass,
               std::chrono::milliseconds period = std::chrono::seconds(10),
               std::shared_ptr<sync::Signal> wake = nullptr);

}  // namespace vorn::main
