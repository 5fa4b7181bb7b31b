#include "main/allocator.h"

#include <jemalloc/jemalloc.h>

// Read once at the allocator's start. Thousands of sessions mostly wait,
// each on a thread of its own, while their work runs on threads that end
// (helpers::RunOnFreshThread). Arenas by CPU rather than by thread, and no
// cache for each thread, keep what they leave behind together in few pages.
const char* malloc_conf =
    "percpu_arena:percpu,tcache:false,dirty_decay_ms:1000,muzzy_decay_ms:0";

namespace vorn::main {

void StartAllocatorPurge() {
  bool on = true;
  // Without it the pages are given back at the next allocations instead.
  mallctl("background_thread", nullptr, nullptr, &on, sizeof(on));
}

}  // namespace vorn::main
