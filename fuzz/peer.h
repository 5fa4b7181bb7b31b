// The far end of a socket pair for the targets that drive a connection.
// The fuzzed bytes are written into it, and then its side of the stream
// ends. A peer that `talks back` (a server answering every line) has a
// thread write meanwhile and read away what the near end sends, so that
// neither side ever waits on a full socket buffer; a quiet near end (a
// client that writes a few short requests) needs none, which is much
// faster, unless the input does not fit into the socket buffer. One kept
// thread serves the peers one after another.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "fuzz/kept_thread.h"
#include "lib/net/conn.h"

namespace vorn::fuzz {

class Peer {
 public:
  explicit Peer(std::string_view input, bool talks_back = true)
      : input_(input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) __builtin_trap();
    near_ = fds[0];
    far_ = fds[1];
    ::fcntl(far_, F_SETFL, O_NONBLOCK);
    if (!talks_back) {
      while (sent_ < input_.size()) {
        const ssize_t n = ::send(far_, input_.data() + sent_,
                                 input_.size() - sent_, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent_ += n;
      }
      if (sent_ == input_.size()) {
        ::shutdown(far_, SHUT_WR);
        return;
      }
    }
    Thread().Start([this] { Run(); });
    running_ = true;
  }
  // Waits for the near end to be closed; the connection must be gone.
  ~Peer() { Join(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The near end as a connection; taken once.
  std::unique_ptr<net::Conn> Conn() { return net::NewTcpConn(near_); }

 private:
  static KeptThread& Thread() {
    static auto* thread = new KeptThread(size_t{1} << 20);
    return *thread;
  }

  void Join() {
    if (running_) Thread().Wait();
    running_ = false;
    if (far_ >= 0) ::close(far_);
    far_ = -1;
  }

  void Run() {
    bool writing = true;
    for (;;) {
      if (writing && sent_ == input_.size()) {
        ::shutdown(far_, SHUT_WR);
        writing = false;
      }
      pollfd p{far_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, -1) < 0) continue;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[16384];
        const ssize_t n = ::recv(far_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      }
      if (writing && (p.revents & POLLOUT)) {
        const ssize_t n = ::send(far_, input_.data() + sent_,
                                 input_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) sent_ += n;
        if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;
      }
    }
  }

  std::string input_;
  size_t sent_ = 0;
  int near_ = -1;
  int far_ = -1;
  bool running_ = false;
};

}  // namespace vorn::fuzz
