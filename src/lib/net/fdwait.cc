/*
 * Blocks the calling task in poll on one descriptor. The time left is worked out anew on each
 * round, so signals that interrupt poll do not lengthen the wait.
 */
#include "lib/net/fdwait.h"

#include <poll.h>

#include <cerrno>

#include <fmt/core.h>

#include "lib/commerr/commerr.h"

namespace vorn::net::internal {

Error WaitFd(int fd, short events, const Deadline& deadline, const char* op) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return commerr::NewTimeout(fmt::format("{}: i/o timeout", op));
      }
      // Round up so that a wait never ends a little before the deadline.
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    pollfd pfd{fd, events, 0};
    int n = ::poll(&pfd, 1, timeout_ms);
    if (n > 0) return {};
    // A signal or a wait that ran out goes round again, where the check above reports the
    // time-out.
    if (n < 0 && errno != EINTR) return commerr::FromErrno(op, errno);
  }
}

}  // namespace vorn::net::internal
