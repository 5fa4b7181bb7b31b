#include "lib/helpers/stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorn::helpers {

void ReleaseUnusedStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t low = reinterpret_cast<uintptr_t>(base);
  char here;
  // A page of margin below this frame for the calls still to come.
  const uintptr_t top =
      (reinterpret_cast<uintptr_t>(&here) & ~(page - 1)) - page;
  if (top > low) {
    madvise(reinterpret_cast<void*>(low), top - low, MADV_DONTNEED);
  }
}

}  // namespace vorn::helpers
