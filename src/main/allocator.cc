#include <jemalloc/jemalloc.h>

// The allocator's settings, read once at its start. Thousands of sessions
// mostly wait, each on a thread of its own, while their work runs on
// threads that end (helpers::RunOnFreshThread). Arenas by CPU rather than
// by thread, and no cache for each thread, keep what they leave behind
// together in few pages; a background thread gives pages freed for a second
// back to the system, which an idle server would otherwise never do.
const char* malloc_conf =
    "background_thread:true,percpu_arena:percpu,tcache:false,"
    "dirty_decay_ms:1000,muzzy_decay_ms:0";
