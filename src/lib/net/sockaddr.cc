/*
 * Turns the binary addresses the system reports into "ip:port" texts. PeerName and SockName fetch
 * the far and the near address of a socket and pass it to FormatSockaddr, which leaves the
 * brackets to JoinHostPort. A failed lookup or another address family gives an empty text.
 */
#include "lib/net/sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "lib/net/conn.h"

namespace vorn::net {

std::string FormatSockaddr(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return JoinHostPort(text, ntohs(in->sin_port));
  }
  if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // An IPv4 client of a dual-stack listener is named as IPv4.
      ::inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
      return JoinHostPort(text, ntohs(in6->sin6_port));
    }
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return JoinHostPort(text, ntohs(in6->sin6_port));
  }
  return "";
}

std::string PeerName(int fd) {
  sockaddr_storage ss = {};
  socklen_t len = sizeof ss;
  // Fails once the socket is no longer connected, so an address needed later must be fetched while
  // the connection stands.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatSockaddr(reinterpret_cast<sockaddr*>(&ss));
}

std::string SockName(int fd) {
  sockaddr_storage ss = {};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return FormatSockaddr(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace vorn::net
