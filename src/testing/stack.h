// Running work on a thread with a stack of a chosen size, and measuring how
// much of it the work used.
#pragma once

#include <gtest/gtest.h>
#include <link.h>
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

// The bytes the C library takes from the top of a stack it is given for
// the thread's static TLS blocks and descriptor: a few KiB, but hundreds
// under ThreadSanitizer, which keeps its per-thread state there.
inline size_t StaticTlsReserve(size_t page) {
  size_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* sum) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          const size_t align = ph.p_align > 0 ? ph.p_align : 1;
          if (ph.p_type == PT_TLS) {
            *static_cast<size_t*>(sum) +=
                (ph.p_memsz + align - 1) & ~(align - 1);
          }
        }
        return 0;
      },
      &tls);
  // A page more for the thread descriptor and the library's spare TLS.
  return (tls + page - 1) / page * page + page;
}

// Runs `work` on a new thread whose stack holds `size` bytes below its
// TLS and waits for it. Answers the bytes of the whole stack that the
// thread wrote (its peak use, TLS included); a walk that outgrows it
// crashes the test, and a thread that cannot start fails it.
inline size_t RunOnStack(size_t size, const std::function<void()>& work) {
  // The stack is filled with a pattern first; the deepest byte that no
  // longer holds it marks the peak. Stacks grow down from the high end.
  constexpr unsigned char kPaint = 0xa5;
  const size_t page = 4096;
  size += StaticTlsReserve(page);
  const size_t total = size + page;  // a guard page below the stack
  void* mem = ::mmap(nullptr, total, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    ADD_FAILURE() << "no memory for a stack of " << size << " bytes";
    return 0;
  }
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
  } else {
    ADD_FAILURE() << "no thread with a stack of " << size
                  << " bytes: " << std::strerror(rc);
  }
  ::munmap(mem, total);
  return used;
}

}  // namespace vorn::testing
