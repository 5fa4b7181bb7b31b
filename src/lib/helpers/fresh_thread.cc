#include "lib/helpers/fresh_thread.h"

#include <pthread.h>

namespace vorn::helpers {

void RunOnFreshThread(size_t stack_size, const std::function<void()>& work) {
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
    work();
    return;
  }
  pthread_join(thread, nullptr);
}

}  // namespace vorn::helpers
