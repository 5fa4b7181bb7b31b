// Work run on a thread of its own that ends with it.
#pragma once

#include <cstddef>
#include <functional>

namespace vorn::helpers {

// Connection work gets a modest stack: the limits allow thousands of
// connections.
inline constexpr size_t kConnectionStack = 256 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits
// for it to end. The libraries keep state for each thread that worked (the
// allocator's cache of freed blocks, a TLS library's random generators and
// error queue), tens of KiB in all, until the thread ends; work done on a
// thread that then ends leaves none of it behind on a thread that goes on
// to wait, maybe for hours. Where no thread can be started, `work` runs on
// the calling thread.
void RunOnFreshThread(size_t stack_size, const std::function<void()>& work);

// Runs the work of RunOnFreshThread and waits for it to end.
using FreshThreadRunner = void (*)(size_t stack_size,
                                   const std::function<void()>& work);

// Has RunOnFreshThread hand its work to `runner` from now on, or start its
// own threads again when `runner` is null. For a fuzz target, which runs
// thousands of sessions a minute in one process and keeps a thread for
// their work: under its sanitizers, starting and ending a thread costs
// more than a short session. The server never sets one.
void SetFreshThreadRunner(FreshThreadRunner runner);

}  // namespace vorn::helpers
