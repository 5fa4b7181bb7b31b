// Cancellable contexts with deadlines and values, shared by every operation
// of a generation. A context is a cheap handle; derived contexts see their
// parent's cancellation and values. The done signal is also a file
// descriptor, so socket waits can poll it beside the socket.
#pragma once

#include <any>
#include <chrono>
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
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

using CancelFunc = std::function<void()>;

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

}  // namespace vorn::context
