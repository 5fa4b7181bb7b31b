/*
 * Runs work on a new thread with a chosen stack size and waits for it, unless a runner has been
 * set, which then gets the job instead.
 */
#include "lib/helpers/fresh_thread.h"

#include <pthread.h>

#include <atomic>

namespace vorn::helpers {
namespace {

std::atomic<FreshThreadRunner> theRunner = nullptr;

}  // namespace

void SetFreshThreadRunner(FreshThreadRunner runner) { theRunner = runner; }

void RunOnFreshThread(size_t stack_size, const std::function<void()>& work) {
  // The pointer is loaded once, so the runner tested is the one called.
  if (FreshThreadRunner runner = theRunner) {
    runner(stack_size, work);
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // With no thread to be had, the work still runs, but on the caller's own stack.
    work();
    return;
  }
  pthread_join(thread, nullptr);
}

}  // namespace vorn::helpers
