// Socket addresses as "ip:port" texts.
#pragma once

#include <sys/socket.h>

#include <string>

namespace vorn::net {

std::string FormatSockaddr(const sockaddr* addr);
std::string PeerName(int fd);
std::string SockName(int fd);

}  // namespace vorn::net
