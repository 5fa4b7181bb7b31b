// The queue timer: a queue pass every 10 seconds, each bounded in time.
#pragma once

#include <functional>
#include <memory>

#include "lib/context/context.h"
#include "lib/sync/chan.h"

namespace vorn::main {

// One queue pass; it returns at once when another pass is running.
using QueuePass = std::function<commerr::Error(const context::Context&)>;

// The time between two passes: 10 seconds. Test builds take another from
// VORN_TEST_QUEUE_PERIOD_MS, so that system tests need not wait.
std::chrono::milliseconds QueuePeriod();

// Runs until `ctx` ends, then waits for running passes, writes
// "Queue stopped" and sends true on `done`.
void queueLoop(const context::Context& ctx, std::shared_ptr<sync::Chan<bool>> done,
               const QueuePass& pass,
               std::chrono::milliseconds period = std::chrono::seconds(10));

}  // namespace vorn::main
