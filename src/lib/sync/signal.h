// A wake-up call that any task may raise and one task waits for. Raises
// that come before the waiter takes the signal count as one, so a burst of
// them costs the waiter a single wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::sync {

class Signal {
 public:
  using Clock = std::chrono::steady_clock;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Raises the signal; it stays raised until taken. Never blocks.
  void Raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    changed_.notify_all();
  }

  // Lowers the signal; true when it was raised.
  bool Take() {
    std::lock_guard lock(mu_);
    bool was = raised_;
    raised_ = false;
    return was;
  }

  // Wakes the waiter without raising the signal, for an event the waiter
  // checks on its own (its context's end, work of its own finished). A
  // nudge before the wait ends that wait at once.
  void Nudge() {
    std::lock_guard lock(mu_);
    nudged_ = true;
    changed_.notify_all();
  }

  // Waits until the signal is raised, a nudge comes or `deadline` passes;
  // the signal itself stays as it is, for Take.
  void WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    changed_.wait_until(lock, deadline, [&] { return raised_ || nudged_; });
    nudged_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool raised_ = false;
  bool nudged_ = false;
};

}  // namespace vorn::sync
