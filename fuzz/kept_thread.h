// A thread that a fuzz target keeps for the life of the process and gives
// one piece of work at a time: under the sanitizers, starting and ending a
// thread for every input costs more than a short session.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace vorn::fuzz {

class KeptThread {
 public:
  explicit KeptThread(size_t stack_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    if (pthread_create(
            &thread, &attr,
            [](void* self) -> void* {
              static_cast<KeptThread*>(self)->Serve();
              return nullptr;
            },
            this) != 0) {
      __builtin_trap();
    }
    pthread_attr_destroy(&attr);
    pthread_detach(thread);
  }
  // Lives as long as the process: its thread never ends.
  ~KeptThread() = delete;
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Has the thread run `work`; the work given before must have been
  // waited for.
  void Start(std::function<void()> work) {
    std::lock_guard lock(mu_);
    work_ = std::move(work);
    busy_ = true;
    changed_.notify_all();
  }
  // Waits for the work last started to end.
  void Wait() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !busy_; });
  }

  // A kept thread with a stack of `stack_size` bytes runs `work`; this
  // waits for it. In the place of a thread started for the work alone (see
  // helpers::SetFreshThreadRunner). Not for work that itself runs work so.
  static void Run(size_t stack_size, const std::function<void()>& work) {
    static std::mutex mu;
    static auto* threads = new std::map<size_t, KeptThread*>;
    KeptThread* thread;
    {
      std::lock_guard lock(mu);
      KeptThread*& kept = (*threads)[stack_size];
      if (!kept) kept = new KeptThread(stack_size);
      thread = kept;
    }
    thread->Start([&work] { work(); });
    thread->Wait();
  }

 private:
  void Serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return busy_; });
      std::function<void()> work = std::move(work_);
      work_ = nullptr;
      lock.unlock();
      work();
      // What the work held goes before the waiter hears it ended.
      work = nullptr;
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::function<void()> work_;  // under mu_
  bool busy_ = false;           // under mu_
};

}  // namespace vorn::fuzz
