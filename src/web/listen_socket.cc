/*
 * Keeps listening sockets in a process-wide table keyed by port, so that a socket stays open
 * between the claims made on it. Claim binds a port on first use and marks it, the claim's
 * destructor only clears the mark, and CloseUnclaimed closes a socket without one. One mutex
 * guards the table.
 */
#include "web/listen_socket.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "lib/commerr/commerr.h"

namespace vorn::web::internal {
namespace {

struct Kept {
  int fd;
  bool claimed;
};

std::mutex mu;
// The map is never destroyed, so a claim that ends during process exit still finds it.
std::map<int64_t, Kept>& Sockets() {
  static auto* sockets = new std::map<int64_t, Kept>;
  return *sockets;
}

commerr::Error ListenFailure(int64_t port, int error) {
  return commerr::New(
      fmt::format("listen tcp :{}: {}", port, std::strerror(error)));
}

// A non-blocking socket listening on `port` of every local interface.
commerr::Result<int> Bind(int64_t port) {
  // Checked before the cast to uint16_t below, which would turn 65536 into 0, the request for any
  // free port.
  if (port < 0 || port > 65535) {
    return commerr::Fail(
        commerr::New(fmt::format("listen tcp :{}: invalid port", port)));
  }
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return commerr::Fail(ListenFailure(port, errno));
  // Only SO_REUSEADDR: a port that another socket listens on must still
  // fail to bind.
  int yes = 1, no = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    ::close(fd);
    return commerr::Fail(ListenFailure(port, error));
  }
  return fd;
}

}  // namespace

commerr::Result<ListenClaim> ListenClaim::Claim(int64_t port) {
  std::lock_guard lock(mu);
  auto& sockets = Sockets();
  auto kept = sockets.find(port);
  if (kept == sockets.end()) {
    auto fd = Bind(port);
    if (!fd) return commerr::Fail(fd.error());
    kept = sockets.emplace(port, Kept{*fd, false}).first;
  }
  // No system call failed here; EADDRINUSE gives the message a taken port would.
  if (kept->second.claimed) {
    return commerr::Fail(ListenFailure(port, EADDRINUSE));
  }
  kept->second.claimed = true;
  return ListenClaim(port, kept->second.fd);
}

ListenClaim::ListenClaim(ListenClaim&& other) noexcept
    : port_(other.port_), fd_(other.fd_) {
  // Keeps the moved-from claim's destructor from clearing the mark its successor relies on.
  other.fd_ = -1;
}

ListenClaim::~ListenClaim() {
  if (fd_ < 0) return;
  std::lock_guard lock(mu);
  // The entry still exists, because CloseUnclaimed leaves claimed ones alone.
  Sockets()[port_].claimed = false;
}

commerr::Result<int64_t> KeepFreePort() {
  auto fd = Bind(0);
  if (!fd) return commerr::Fail(fd.error());
  sockaddr_in6 addr{};
  socklen_t len = sizeof addr;
  // Port 0 let the kernel choose, so the number must be read back.
  if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int error = errno;
    ::close(*fd);
    return commerr::Fail(ListenFailure(0, error));
  }
  int64_t port = ntohs(addr.sin6_port);
  std::lock_guard lock(mu);
  Sockets().emplace(port, Kept{*fd, false});
  return port;
}

void CloseUnclaimed(int64_t port) {
  std::lock_guard lock(mu);
  auto& sockets = Sockets();
  auto kept = sockets.find(port);
  if (kept == sockets.end() || kept->second.claimed) return;
  ::close(kept->second.fd);
  sockets.erase(kept);
}

}  // namespace vorn::web::internal
