// SIGINT and SIGTERM are blocked in every thread of the process and taken
// by one signal thread, which hands them to the generation that is running.
// A signal that arrives between generations is kept for the next one, so it
// is never lost and never acted on by its default action.
#pragma once

#include <memory>
#include <mutex>

#include "lib/sync/chan.h"

namespace vorn::main {

class SignalRouter {
 public:
  // Blocks the two signals in the calling thread; call it before any other
  // thread exists, so that every thread inherits the mask.
  static void BlockSignals();

  // Starts the thread that waits for the signals.
  void Start();

  // A generation subscribes with its restart channel: a signal closes it,
  // which wakes the generation's wait. A signal already pending closes it
  // at once.
  void Subscribe(std::shared_ptr<sync::Chan<bool>> restart);
  void Unsubscribe();

  // Whether a signal has arrived.
  bool Pending();

  // Hands one signal over (what the signal thread does on each signal).
  void Deliver();

 private:
  std::mutex mu_;
  std::shared_ptr<sync::Chan<bool>> current_;
  bool pending_ = false;
};

}  // namespace vorn::main
