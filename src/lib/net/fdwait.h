// Waiting on a non-blocking descriptor up to a deadline.
#pragma once

#include "lib/net/conn.h"

namespace vorn::net::internal {

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT) or the deadline
// passes (a time-out error) or the descriptor is shut down (ready).
Error WaitFd(int fd, short events, const Deadline& deadline, const char* op);

}  // namespace vorn::net::internal
