// The console's listening sockets outlive the servers that accept on
// them: the server of the next generation takes the socket over, so a
// client that connects during a restart waits in its backlog and is
// answered by the new server instead of being refused.
#pragma once

#include <cstdint>

#include "lib/commerr/error.h"

namespace vorn::web::internal {

// The right to accept on the socket of one port, held by one server at a
// time; the socket stays open when the claim ends.
class ListenClaim {
 public:
  // Binds the port on every local interface (IPv6 and IPv4) the first
  // time; a port that another server of this process claims fails as a
  // taken port does.
  static commerr::Result<ListenClaim> Claim(int64_t port);
  ListenClaim(ListenClaim&& other) noexcept;
  ListenClaim& operator=(ListenClaim&&) = delete;
  ~ListenClaim();

  int fd() const { return fd_; }

 private:
  ListenClaim(int64_t port, int fd) : port_(port), fd_(fd) {}
  int64_t port_;
  int fd_;
};

// Binds a free port on every local interface and keeps its socket, as a
// claim that ended would: the server started on the port later takes it
// over, and nothing else can take the port in between. Answers the port.
commerr::Result<int64_t> KeepFreePort();

// Closes the kept socket of `port` when no server claims it, so that a
// server that no longer runs does not leave clients waiting in a backlog.
void CloseUnclaimed(int64_t port);

}  // namespace vorn::web::internal
