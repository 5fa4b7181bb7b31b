/*
 * Implements contexts as a chain of immutable nodes, some of which share a mutable cancellation
 * state. Deriving a cancellable context makes a new state, links it weakly under the nearest one
 * above, and queues its deadline, if it has one, with a single process-wide timer thread. A cancel
 * call, a parent's end or the timer all lead to CancelState::Cancel, which marks the state done,
 * wakes waiters, runs callbacks and then goes down to the children. No state's lock is held while
 * callbacks, children or the timer are called, and code added here must keep to that.
 */
#include "lib/context/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::context {

const commerr::Error ErrCanceled = commerr::New("context canceled");
const commerr::Error ErrDeadlineExceeded =
    commerr::New("context deadline exceeded");

namespace {

// A deadline-timer entry: the time, then a number that tells apart entries
// of the same time.
using TimerKey = std::pair<Clock::time_point, uint64_t>;

// Declared early because CancelState needs it, while the timer behind it needs the complete
// CancelState.
void RemoveTimer(const TimerKey& key);

}  // namespace

// The cancellation of one WithCancel/WithDeadline context and its children.
class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  explicit CancelState(std::optional<Clock::time_point> deadline)
      : deadline_(deadline) {}
  ~CancelState() {
    // A context dropped before its deadline would otherwise leave its entry queued until that time
    // came.
    if (timer_) RemoveTimer(*timer_);
    if (efd_ >= 0) ::close(efd_);
  }

  // Called once with the state's deadline-timer entry.
  void SetTimer(const TimerKey& key) {
    {
      std::lock_guard lock(mu_);
      // Cancel may run between queueing the entry and this call. It then finds no timer_ to
      // remove, so the key must not be stored afterwards.
      if (!done_.load(std::memory_order_relaxed)) {
        timer_ = key;
        return;
      }
    }
    RemoveTimer(key);  // ended before its entry was made
  }

  bool done() const { return done_.load(std::memory_order_acquire); }
  std::optional<Clock::time_point> deadline() const { return deadline_; }

  commerr::Error err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

  // The first call wins and fixes the error; later calls return at the done check. Everything to
  // be acted on is moved out under the lock and used after it is released, so callbacks can query
  // this context or stop a handle without deadlocking.
  void Cancel(const commerr::Error& why) {
    std::vector<std::weak_ptr<CancelState>> children;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    std::optional<TimerKey> timer;
    {
      std::lock_guard lock(mu_);
      if (done_.load(std::memory_order_relaxed)) return;
      err_ = why;
      // Set after err_ and under the same lock, so a caller that sees done() true gets the final
      // error from err().
      done_.store(true, std::memory_order_release);
      // Done under the lock so that it cannot miss a descriptor being made: Fd either stored it
      // before this point or will see done_ set and signal it itself.
      if (efd_ >= 0) Signal();
      children.swap(children_);
      callbacks.assign(std::make_move_iterator(after_.begin()),
                       std::make_move_iterator(after_.end()));
      after_.clear();
      // after_ is empty from here on, so these numbers are what lets StopCallback still withdraw a
      // callback whose turn has not come.
      for (const auto& entry : callbacks) unrun_.push_back(entry.first);
      timer = std::exchange(timer_, std::nullopt);
    }
    cv_.notify_all();
    // An ended context leaves nothing in the deadline timer.
    if (timer) RemoveTimer(*timer);
    RunCallbacks(callbacks);
    for (auto& weak : children) {
      // Runs on the same thread, after this state's own callbacks. A child that ended earlier
      // keeps its own error.
      if (auto child = weak.lock()) child->Cancel(why);
    }
  }

  // Registers `fn`; answers its number, or 0 after running it at once
  // because the state is already done.
  uint64_t AddCallback(std::function<void()>& fn) {
    {
      std::lock_guard lock(mu_);
      if (!done_.load(std::memory_order_relaxed)) {
        // Numbers start at 1, which leaves 0 free to mean that the callback has already run.
        after_.emplace(++last_callback_, std::move(fn));
        return last_callback_;
      }
    }
    // Called without the lock, since the callback may itself use this context.
    fn();
    return 0;
  }

  // Looks in the order a callback moves: registered, taken by Cancel, running. Removal from either
  // of the first two means it will never run. Otherwise it has returned, or it is running and must
  // be waited for, unless this is its own thread, where waiting would never end.
  bool StopCallback(uint64_t id) {
    std::unique_lock lock(mu_);
    if (after_.erase(id) > 0) return true;
    if (std::erase(unrun_, id) > 0) return true;
    if (running_ != id || running_thread_ == std::this_thread::get_id()) {
      return false;
    }
    ran_.wait(lock, [&] { return running_ != id; });
    return false;
  }

  // Links `child` so that it is cancelled with this state; a child of a
  // state that is already done is cancelled at once.
  void Adopt(const std::shared_ptr<CancelState>& child) {
    commerr::Error why;
    {
      std::lock_guard lock(mu_);
      if (done_.load(std::memory_order_relaxed)) {
        why = err_;
      } else {
        // Children that have gone away are dropped as the list grows, so a
        // long-lived root does not keep one entry per finished connection.
        if (children_.size() >= prune_at_) {
          std::erase_if(children_, [](auto& w) { return w.expired(); });
          // Doubling the threshold keeps the sweeps rare as the list grows: with 16 entries of
          // which 10 are alive, the next sweep comes at 20; with 3 alive, it stays at 16.
          prune_at_ = std::max<size_t>(16, children_.size() * 2);
        }
        children_.push_back(child);
        return;
      }
    }
    // Cancelled outside the parent's lock because this can run the child's callbacks.
    child->Cancel(why);
  }

  int Fd() {
    std::lock_guard lock(mu_);
    // The descriptor is made on first request, so contexts that are never polled cost none.
    // Nothing here reads the eventfd, so once signalled it stays readable. If eventfd fails, -1 is
    // returned and the next call tries again.
    if (efd_ < 0) {
      efd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (efd_ >= 0 && done_.load(std::memory_order_relaxed)) Signal();
    }
    return efd_;
  }

  bool WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    // done_ changes under mu_, so the wake-up cannot fall between the check and the sleep. At the
    // time limit the answer is whatever done() says then.
    return cv_.wait_until(lock, until, [&] { return done(); });
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done(); });
  }

 private:
  void Signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(efd_, &one, sizeof one);
  }

  // Runs the callbacks taken by Cancel in order, each unless stopped
  // meanwhile, marking the one running so that Stop can wait for it.
  void RunCallbacks(
      std::vector<std::pair<uint64_t, std::function<void()>>>& callbacks) {
    for (auto& [id, fn] : callbacks) {
      {
        std::lock_guard lock(mu_);
        if (std::erase(unrun_, id) == 0) continue;  // stopped
        running_ = id;
        running_thread_ = std::this_thread::get_id();
      }
      // running_ is set and mu_ is free here, so a Stop from another thread can get in and wait on
      // ran_.
      fn();
      {
        std::lock_guard lock(mu_);
        running_ = 0;
        running_thread_ = {};
      }
      ran_.notify_all();
    }
  }

  const std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> done_{false};
  commerr::Error err_;
  std::vector<std::weak_ptr<CancelState>> children_;
  size_t prune_at_ = 16;
  int efd_ = -1;
  std::optional<TimerKey> timer_;
  // AfterDone callbacks: registered ones, then those taken by Cancel and
  // not yet run, then the one running.
  std::map<uint64_t, std::function<void()>> after_;
  uint64_t last_callback_ = 0;
  std::vector<uint64_t> unrun_;
  uint64_t running_ = 0;
  std::thread::id running_thread_;
  std::condition_variable ran_;
};

// A node holds its parent strongly, while a state knows its children only weakly, so ancestors
// outlive descendants without a reference cycle.
struct Node {
  std::shared_ptr<const Node> parent;
  std::string key;  // empty for a node that only carries cancellation
  std::any value;
  std::shared_ptr<CancelState> cancel;  // nearest cancellation, or null
};

namespace {

// Cancels contexts at their deadlines from one shared thread.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // The detached thread uses this object until the process exits, so destroying it at exit would
    // pull the mutex from under it.
    static DeadlineTimer* timer = new DeadlineTimer();  // lives for the process
    return *timer;
  }

  TimerKey Add(Clock::time_point at, std::weak_ptr<CancelState> state) {
    TimerKey key;
    {
      std::lock_guard lock(mu_);
      key = {at, ++last_};
      queue_.emplace(key, std::move(state));
    }
    // The new entry may be due before the one the thread is sleeping on, so it must look at the
    // front of the queue again.
    cv_.notify_one();
    return key;
  }

  void Remove(const TimerKey& key) {
    std::lock_guard lock(mu_);
    // Does nothing when the timer thread has already taken the entry out.
    queue_.erase(key);
  }

  size_t Size() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  DeadlineTimer() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (Clock::now() < first->first.first) {
        cv_.wait_until(lock, first->first.first);
        continue;
      }
      std::weak_ptr<CancelState> state = std::move(first->second);
      queue_.erase(first);
      // Cancel and the state's destructor both may call Remove, which takes this same mutex, so it
      // must be free. The lock is retaken only after `live` is gone.
      lock.unlock();
      if (auto live = state.lock()) live->Cancel(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<TimerKey, std::weak_ptr<CancelState>> queue_;
  uint64_t last_ = 0;
};

void RemoveTimer(const TimerKey& key) { DeadlineTimer::Get().Remove(key); }

}  // namespace

size_t internal::DeadlineEntries() { return DeadlineTimer::Get().Size(); }

struct Derive {
  static std::pair<Context, CancelFunc> Child(
      const Context& parent, std::optional<Clock::time_point> deadline) {
    const auto& up = parent.node_->cancel;
    // A child never outlasts its parent's deadline: with the parent due in 5 s, a request for 60 s
    // becomes 5 s, and no request at all also becomes 5 s.
    if (up && up->deadline() && (!deadline || *up->deadline() < *deadline)) {
      deadline = up->deadline();
    }
    auto state = std::make_shared<CancelState>(deadline);
    auto node = std::make_shared<Node>();
    node->parent = parent.node_;
    node->cancel = state;
    // Comes before the deadline check so that a parent already done passes on its own error; a
    // later Cancel for the deadline then changes nothing.
    if (up) up->Adopt(state);
    if (deadline) {
      if (Clock::now() >= *deadline) {
        // Ends it here rather than on the timer thread, so the caller gets a context that is
        // already done.
        state->Cancel(ErrDeadlineExceeded);
      } else {
        state->SetTimer(DeadlineTimer::Get().Add(*deadline, state));
      }
    }
    // A kept cancel function does not keep the state alive, and calling it after the contexts are
    // gone does nothing.
    std::weak_ptr<CancelState> weak = state;
    CancelFunc cancel = [weak] {
      if (auto live = weak.lock()) live->Cancel(ErrCanceled);
    };
    return {Context(std::move(node)), std::move(cancel)};
  }

  static Context Value(const Context& parent, std::string key, std::any value) {
    auto node = std::make_shared<Node>();
    node->parent = parent.node_;
    node->key = std::move(key);
    node->value = std::move(value);
    // Shares the parent's state, so adding a value makes no new cancellation, descriptor or timer
    // entry.
    node->cancel = parent.node_->cancel;
    return Context(std::move(node));
  }

  static Context Root() { return Context(std::make_shared<Node>()); }
};

Context Context::Background() {
  static const Context root = Derive::Root();
  return root;
}

bool Context::Done() const { return node_->cancel && node_->cancel->done(); }

commerr::Error Context::Err() const {
  return node_->cancel ? node_->cancel->err() : commerr::Error();
}

std::optional<Clock::time_point> Context::Deadline() const {
  return node_->cancel ? node_->cancel->deadline() : std::nullopt;
}

int Context::DoneFd() const { return node_->cancel ? node_->cancel->Fd() : -1; }

bool Context::WaitFor(Clock::duration timeout) const {
  if (!node_->cancel) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  return node_->cancel->WaitUntil(Clock::now() + timeout);
}

void Context::Wait() const {
  if (!node_->cancel) {
    // Never done: waiting forever is what the caller asked for.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  node_->cancel->Wait();
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    // The walk starts at this context, so the nearest value hides older ones under the same key.
    // Nodes with an empty key are passed over, even when an empty key is asked for.
    if (!n->key.empty() && n->key == key) return &n->value;
  }
  return nullptr;
}

Context Context::WithValue(std::string key, std::any value) const {
  return Derive::Value(*this, std::move(key), std::move(value));
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Derive::Child(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Clock::time_point deadline) {
  return Derive::Child(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           Clock::duration timeout) {
  // The limit is fixed at this call; a zero or negative timeout gives a context that is already
  // done.
  return Derive::Child(parent, Clock::now() + timeout);
}

}  // namespace vorn::context

namespace vorn::context {

AfterDoneHandle& AfterDoneHandle::operator=(AfterDoneHandle&& other) noexcept {
  if (this != &other) {
    // The callback held so far is stopped first, which may wait for it to finish.
    Stop();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool AfterDoneHandle::Stop() {
  uint64_t id = std::exchange(id_, 0);
  // The local copy keeps the state alive while StopCallback waits. With both members emptied
  // first, a second Stop answers false.
  auto state = std::move(state_);
  return id != 0 && state->StopCallback(id);
}

void AfterDoneHandle::Release() {
  // The callback stays in the state, which this handle no longer keeps alive; if the state goes
  // away before it is done, the callback never runs.
  id_ = 0;
  state_.reset();
}

AfterDoneHandle AfterDone(const Context& ctx, std::function<void()> fn) {
  const auto& state = ctx.node_->cancel;
  if (!state) return {};
  uint64_t id = state->AddCallback(fn);
  // The callback has already run on this thread, so there is nothing to stop and the handle is
  // empty.
  if (id == 0) return {};
  return AfterDoneHandle(state, id);
}

}  // namespace vorn::context
