// Running a piece of work in a process that cannot start threads, to show
// that code which starts helper threads carries on without them.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <system_error>
#include <thread>

namespace vorn::testing {

// Sanitizers reserve address space of their own, so the limit below would
// starve them rather than thread stacks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCanStarveThreads = false;
#else
inline constexpr bool kCanStarveThreads = true;
#endif

// Leaves `spare` bytes of address space, too few for a new thread's stack;
// the larger default stack keeps stacks freed earlier from being reused.
// Meant for a death test's child: the process cannot grow much afterwards.
inline void StarveThreads(size_t spare = 16 << 20) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * spare);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + spare;
  const rlimit lim{limit, limit};
  setrlimit(RLIMIT_AS, &lim);
}

// Whether a thread can be started now.
inline bool ThreadStarts() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vorn::testing
