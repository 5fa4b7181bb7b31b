// A TCP port for a test's server to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

namespace vorn::testing {

// A port on `host` that was free a moment ago (it is released again before
// returning). It comes from below the kernel's ephemeral range (32768 and
// up), so that no client socket opened between this call and the server's
// bind, by this test or any other process, can take it. The walk starts at a
// random port so that tests running side by side rarely try the same ones.
inline int FreePort(const std::string& host = "127.0.0.1") {
  constexpr int kLow = 20000, kHigh = 32000;
  static int next = std::random_device{}() % (kHigh - kLow) + kLow;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  for (int tries = 0; tries < kHigh - kLow; ++tries) {
    int port = next;
    next = port + 1 >= kHigh ? kLow : port + 1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    addr.sin_port = htons(port);
    bool free =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace vorn::testing
