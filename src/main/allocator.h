// The allocator's settings.
#pragma once

namespace vorn::main {

// Starts the allocator's background thread, which gives pages freed for a
// second back to the system; an idle server would otherwise never do it.
// Called once SIGINT and SIGTERM are blocked, like every other thread.
void StartAllocatorPurge();

}  // namespace vorn::main
