/*
 * Opens a listening TCP socket on a literal IP address and hands out its connections under a
 * deadline. Listen creates the object, which then owns the descriptor until Close or the
 * destructor releases it. Accept tries the non-blocking accept4 first and waits in WaitFd only
 * when no connection is queued.
 */
#include "lib/net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/net/fdwait.h"
#include "lib/net/sockaddr.h"

namespace vorn::net {

Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& host,
                                                   int64_t port) {
  // A port has 16 bits: unchecked, 65536 would become 0 in htons and the system would pick some
  // port.
  if (port < 0 || port > 65535) {
    return commerr::Fail(commerr::New(fmt::format("listen tcp {}:{}: invalid port", host, port)));
  }
  sockaddr_storage ss = {};
  socklen_t len = 0;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  std::string where = fmt::format("listen tcp {}", JoinHostPort(host, port));
  if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    len = sizeof *in4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof *in6;
  } else {
    // Never every address in its place: a mistyped address must not open
    // the service to every network.
    return commerr::Fail(commerr::New(where + ": not an IP address"));
  }
  bool any = len == sizeof *in6 && IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return commerr::Fail(commerr::FromErrno(where, errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Must come before bind; it takes IPv4 clients in whatever the system's default is.
  if (any) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // Taken before close, which may overwrite errno.
    Error err = commerr::FromErrno(where, errno);
    ::close(fd);
    return commerr::Fail(err);
  }
  return std::unique_ptr<Listener>(new Listener(fd));
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<Conn>> Listener::Accept() {
  for (;;) {
    if (fd_ < 0) return commerr::Fail(ErrClosed);
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return NewTcpConn(fd);
    // A client that gave up while queued does not end the wait for the next one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return commerr::Fail(commerr::FromErrno("accept", errno));
    if (Error err = internal::WaitFd(fd_, POLLIN, deadline_, "accept")) {
      return commerr::Fail(err);
    }
  }
}

Error Listener::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Cleared even when close fails, so that neither a second Close nor the destructor closes a
  // number that may by then belong to another descriptor.
  fd_ = -1;
  return rc == 0 ? Error() : commerr::FromErrno("close", errno);
}

std::string Listener::Addr() const { return SockName(fd_); }

}  // namespace vorn::net
