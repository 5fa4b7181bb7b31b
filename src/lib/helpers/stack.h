// The calling thread's stack.
#pragma once

namespace vorn::helpers {

// Gives the pages of this thread's stack below the current frame back to
// the system; they come back zeroed when touched again. A connection task
// that ran deep (a TLS handshake's public-key arithmetic, opening a
// database) keeps tens of KiB of stack resident otherwise, while it waits,
// maybe for hours, for its client.
void ReleaseUnusedStack();

}  // namespace vorn::helpers
