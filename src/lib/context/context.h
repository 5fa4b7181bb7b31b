// Cancellable contexts with deadlines and values, shared by every operation
// of a generation. A context is a cheap handle; derived contexts see their
// parent's cancellation and values. The done signal is also a file
// descriptor, so socket waits can poll it beside the socket.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/commerr/error.h"

namespace vorn::context {

using Clock = std::chrono::steady_clock;

// The errors of a done context, compared by identity.
extern const commerr::Error ErrCanceled;          // "context canceled"
extern const commerr::Error ErrDeadlineExceeded;  // "context deadline exceeded"

class CancelState;
class AfterDoneHandle;
struct Node;

class Context {
 public:
  // A context that is never done and carries no values.
  static Context Background();

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done, no error before.
  commerr::Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // A descriptor that becomes readable when the context is done; it stays
  // valid while any context sharing this cancellation lives. -1 for a
  // context that can never be done.
  int DoneFd() const;

  // Waits until the context is done or `timeout` passes; answers Done().
  bool WaitFor(Clock::duration timeout) const;
  // Waits until the context is done.
  void Wait() const;

  // The value stored under `key` by this context or an ancestor.
  const std::any* Value(std::string_view key) const;

  Context WithValue(std::string key, std::any value) const;

 private:
  friend struct Derive;
  friend AfterDoneHandle AfterDone(const Context&, std::function<void()>);
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

using CancelFunc = std::function<void()>;

// A callback registered with AfterDone. Move-only; going away stops it
// (see Stop), unless it was let go with Release.
class [[nodiscard]] AfterDoneHandle {
 public:
  AfterDoneHandle() = default;
  AfterDoneHandle(AfterDoneHandle&& other) noexcept
      : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
  AfterDoneHandle& operator=(AfterDoneHandle&& other) noexcept;
  ~AfterDoneHandle() { Stop(); }

  // Unregisters the callback: true when it will never run. False when it
  // has run, or is running on another task, in which case Stop waits until
  // it has returned, so whatever it uses may go away after Stop. Called
  // from inside the callback itself, it answers false without waiting.
  bool Stop();
  // Leaves the callback registered for as long as its context lives,
  // without stopping it when the handle goes away.
  void Release();

 private:
  friend AfterDoneHandle AfterDone(const Context&, std::function<void()>);
  AfterDoneHandle(std::shared_ptr<CancelState> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::shared_ptr<CancelState> state_;
  uint64_t id_ = 0;
};

// Runs `fn` once when `ctx` is done: on the task that ends the context (a
// cancel call, a parent's end, the deadline timer), after the context's own
// locks are released, or at once on the caller when `ctx` is already done.
// It replaces a watcher thread per waiting object, e.g. closing a
// connection when its session's context ends. `fn` must be short, must not
// throw, and must not take a lock that the canceller may hold. A context
// that can never be done never runs it.
AfterDoneHandle AfterDone(const Context& ctx, std::function<void()> fn);

// A child that is done when the parent is done or `cancel` is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that is also done at `deadline` (or the parent's, if earlier).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Clock::duration timeout);

// The typed value under `key`, or nullptr when absent or of another type.
template <typename T>
const T* ValueAs(const Context& ctx, std::string_view key) {
  const std::any* value = ctx.Value(key);
  return value ? std::any_cast<T>(value) : nullptr;
}

namespace internal {
// Entries waiting in the deadline timer (for tests).
size_t DeadlineEntries();
}  // namespace internal

}  // namespace vorn::context
