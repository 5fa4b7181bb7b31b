// A small channel between tasks. Capacity 0 is a hand-over point: Send
// completes only when a receiver has taken the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vorn::sync {

template <typename T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is taken (capacity 0) or queued. False when the
  // channel is closed.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    can_send_.wait(lock, [&] { return closed_ || HasRoom(); });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    uint64_t ticket = ++sent_;
    can_recv_.notify_one();
    if (capacity_ == 0) {
      taken_.wait(lock, [&] { return closed_ || received_ >= ticket; });
      if (received_ >= ticket) return true;
      // Closed before anyone took it: the value is withdrawn, so no later
      // receiver finds a value whose sender was told it failed. A hand-over
      // point holds at most this one value.
      queue_.pop_back();
      return false;
    }
    return true;
  }

  // Hands the value over only when a receiver is waiting (capacity 0) or
  // there is room; never blocks.
  bool TrySend(T value) {
    std::unique_lock lock(mu_);
    bool ready = capacity_ == 0 ? waiting_ > queue_.size() : HasRoom();
    if (closed_ || !ready) return false;
    queue_.push_back(std::move(value));
    ++sent_;
    can_recv_.notify_one();
    return true;
  }

  // Waits up to `timeout` for a value; nullopt on time-out or when closed
  // and empty.
  template <typename Rep, typename Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    ++waiting_;
    bool got = can_recv_.wait_for(lock, timeout,
                                  [&] { return closed_ || !queue_.empty(); });
    --waiting_;
    if (!got || queue_.empty()) return std::nullopt;
    return Take();
  }

  std::optional<T> Recv() {
    std::unique_lock lock(mu_);
    ++waiting_;
    can_recv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return std::nullopt;
    return Take();
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    can_send_.notify_all();
    can_recv_.notify_all();
    taken_.notify_all();
  }

 private:
  bool HasRoom() const {
    return capacity_ == 0 ? queue_.empty() : queue_.size() < capacity_;
  }

  T Take() {
    T value = std::move(queue_.front());
    queue_.pop_front();
    ++received_;
    taken_.notify_all();
    can_send_.notify_one();
    return value;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable can_send_, can_recv_, taken_;
  std::deque<T> queue_;
  uint64_t sent_ = 0, received_ = 0;
  size_t waiting_ = 0;
  bool closed_ = false;
};

}  // namespace vorn::sync
