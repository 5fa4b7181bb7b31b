#include "main/allocator.h"

#include <jemalloc/jemalloc.h>
#include <sched.h>

#include <cstring>

namespace {

// Thousands of sessions mostly wait, each on a thread of its own, while
// their work runs on threads that end (helpers::RunOnFreshThread). One
// arena for each CPU the process may run on, rather than the allocator's
// four for each, and no cache for each thread, keep what they leave behind
// together in few pages. Arenas chosen by the running CPU would need every CPU
// of the machine in the process's mask: under a narrower one (taskset, a
// container's cpuset, a unit's CPUAffinity=) the allocator refuses them
// with a warning on standard error at every start.
constexpr char kSettings[] =
    "percpu_arena:disabled,tcache:false,dirty_decay_ms:1000,muzzy_decay_ms:0";

// The settings and ",narenas:<count>", written before the allocator reads
// them.
char conf[sizeof kSettings + 32];

// Runs before every library's constructors, hence before the first
// allocation, which reads malloc_conf; it must not allocate.
void ChooseArenas(int, char**, char**) {
  std::memcpy(conf, kSettings, sizeof kSettings);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;  // the default
  int count = CPU_COUNT(&set);
  char* end = conf + sizeof kSettings - 1;
  constexpr char kKey[] = ",narenas:";
  std::memcpy(end, kKey, sizeof kKey - 1);
  end += sizeof kKey - 1;
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count > 0);
  while (n > 0) *end++ = digits[--n];
  *end = '\0';
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const choose_arenas)(int, char**, char**) = ChooseArenas;

}  // namespace

const char* malloc_conf = conf;

namespace vorn::main {

void StartAllocatorPurge() {
  bool on = true;
  // Without it the pages are given back at the next allocations instead.
  mallctl("background_thread", nullptr, nullptr, &on, sizeof(on));
}

}  // namespace vorn::main
