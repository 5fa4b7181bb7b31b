// Running work on a thread with a stack of a chosen size, and measuring how
// much of it the work used.
#pragma once

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "lib/helpers/fresh_thread.h"

namespace vorn::testing {

// Half a session's stack: a walk of mail structure that finishes within it
// leaves the session twice the room it needs, whatever the frames of the
// commands around it and of the build (a sanitizer's frames are larger).
inline constexpr size_t kWalkStack = helpers::kConnectionStack / 2;

// Runs `work` on a new thread whose stack is `size` bytes and waits for it.
// Answers the bytes of that stack that the thread wrote (its peak use); a
// walk that outgrows the stack crashes the test. 0 when no thread could be
// started.
inline size_t RunOnStack(size_t size, const std::function<void()>& work) {
  // The stack is filled with a pattern first; the deepest byte that no
  // longer holds it marks the peak. Stacks grow down from the high end.
  constexpr unsigned char kPaint = 0xa5;
  const size_t page = 4096;
  const size_t total = size + page;  // a guard page below the stack
  void* mem = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 0;
  ::mprotect(mem, page, PROT_NONE);
  auto* stack = static_cast<unsigned char*>(mem) + page;
  std::memset(stack, kPaint, size);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, size);
  pthread_t thread;
  auto* fn = const_cast<std::function<void()>*>(&work);
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      fn);
  pthread_attr_destroy(&attr);
  size_t used = 0;
  if (rc == 0) {
    pthread_join(thread, nullptr);
    size_t untouched = 0;
    while (untouched < size && stack[untouched] == kPaint) ++untouched;
    used = size - untouched;
  }
  ::munmap(mem, total);
  return used;
}

}  // namespace vorn::testing
