/*
 * Implements TCP connections on non-blocking sockets, the dialling that creates them and the
 * "host:port" helpers. Read and Write try the system call first and wait in poll only on EAGAIN,
 * which is where deadlines take effect. Close sets a flag shared between tasks and shuts the
 * socket down, so a waiting task wakes, goes round its loop and finds the flag. The descriptor
 * belongs to the connection object and is closed only when that is destroyed.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "lib/commerr/commerr.h"
#include "lib/net/conn.h"
#include "lib/net/descriptor.h"
#include "lib/net/fdwait.h"
#include "lib/net/sockaddr.h"

namespace vorn::net {

const Error ErrClosed = commerr::New("use of closed network connection");

namespace {

class TcpConn final : public Conn {
 public:
  // Non-blocking mode is forced here because a descriptor may come from anywhere: on a blocking
  // one, recv and send would wait inside the call and no deadline would hold.
  explicit TcpConn(int fd) : fd_(fd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpConn() override { ::close(fd_); }

  Result<size_t> Read(std::span<char> buffer) override {
    for (;;) {
      if (closed_) return commerr::Fail(ErrClosed);
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        // A local shutdown also makes recv return 0, just as the peer's end of stream does; the
        // flag tells the two apart.
        return commerr::Fail(closed_ ? ErrClosed : commerr::ErrEOF);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN)
        return commerr::Fail(commerr::FromErrno("read", errno));
      if (Error err = internal::WaitFd(fd_, POLLIN, read_deadline_, "read")) {
        return commerr::Fail(err);
      }
    }
  }

  Error WaitReadable() override {
    for (;;) {
      if (closed_) return ErrClosed;
      char byte;
      // Peeking leaves the byte in the socket for the next Read. A result of 0, the end of the
      // stream, counts as readable too.
      ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {};  // the Read reports it
      if (Error err = internal::WaitFd(fd_, POLLIN, read_deadline_, "read")) {
        return err;
      }
    }
  }

  // May have sent part of the data when it fails, and does not say how much, so the caller cannot
  // resume after an error.
  Error Write(std::span<const char> data) override {
    while (!data.empty()) {
      if (closed_) return ErrClosed;
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data = data.subspan(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return commerr::FromErrno("write", errno);
      if (Error err = WaitWritable()) return err;
    }
    return {};
  }

  void SetReadDeadline(Deadline at) override { read_deadline_ = at; }
  void SetWriteDeadline(Deadline at) override { write_deadline_ = at; }
  void SetWriteStallLimit(
      std::optional<std::chrono::steady_clock::duration> limit) override {
    stall_limit_ = limit;
  }

  // Shutting the socket down wakes any task waiting on it; the descriptor
  // itself is released with the object, so its number cannot be reused
  // under a waiting task.
  Error Close() override {
    // Only the first call shuts the socket down. The flag is set before that, so a task woken by
    // the shutdown is sure to see it.
    if (closed_.exchange(true)) return {};
    ::shutdown(fd_, SHUT_RDWR);
    return {};
  }

  Error CloseWrite() override {
    // Leaves closed_ unset, so that Read goes on delivering what the peer still sends.
    if (::shutdown(fd_, SHUT_WR) != 0) {
      return commerr::FromErrno("shutdown", errno);
    }
    return {};
  }

  void AckNow() override {
    // Fails harmlessly on a Unix socket, which has no acknowledgements.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  std::string RemoteAddr() const override { return PeerName(fd_); }
  std::string LocalAddr() const override { return SockName(fd_); }
  int fd() const { return fd_; }

 private:
  // Waits until the socket takes more bytes, within the write deadline and
  // the stall limit. Writability comes only once a third of the send buffer
  // is free, which a slowly reading peer may take longer than the limit to
  // drain: the stall limit counts from the last byte the peer acknowledged.
  Error WaitWritable() {
    for (;;) {
      Deadline wait = write_deadline_;
      bool stalled = false;
      if (stall_limit_) {
        auto at = std::chrono::steady_clock::now() + *stall_limit_;
        // The earlier limit wins. With a stall limit of 500 ms, a write deadline 30 s away gives a
        // wait of 500 ms that counts as a stall, while one 200 ms away is used as it is.
        if (!wait || at < *wait) {
          wait = at;
          stalled = true;
        }
      }
      const int before = stalled ? Unsent() : -1;
      Error err = internal::WaitFd(fd_, POLLOUT, wait, "write");
      // A missed write deadline returns here and leaves the connection open; only a stall goes on
      // to close it.
      if (!err || !stalled || !err.Timeout()) return err;
      const int after = Unsent();
      // Nothing is sent during the wait, so the count falls only through acknowledgements. From
      // 3000 to 2000 bytes the peer is alive and a new wait starts; still at 3000, it has stalled.
      // A count that could not be read is taken as no progress.
      if (before >= 0 && after >= 0 && after < before) continue;
      Close();
      return err;
    }
  }

  // The bytes written that the peer has not acknowledged yet; -1 when the
  // system cannot tell.
  int Unsent() const {
    int n = 0;
    return ::ioctl(fd_, SIOCOUTQ, &n) == 0 ? n : -1;
  }

  int fd_;
  // Atomic because Close may come from another task; the deadlines and the stall limit below are
  // plain fields, to be set by the task that reads and writes.
  std::atomic<bool> closed_{false};
  Deadline read_deadline_, write_deadline_;
  std::optional<std::chrono::steady_clock::duration> stall_limit_;
};

}  // namespace

std::unique_ptr<Conn> NewTcpConn(int fd) {
  return std::make_unique<TcpConn>(fd);
}

int Descriptor(const Conn& conn) {
  const auto* tcp = dynamic_cast<const TcpConn*>(&conn);
  return tcp ? tcp->fd() : -1;
}

std::string JoinHostPort(const std::string& host, int port) {
  // A colon marks an IPv6 address: "::1" and 143 give "[::1]:143". The host must come without
  // brackets, or it would get a second pair.
  if (host.find(':') != std::string::npos)
    return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

HostPort SplitHostPort(std::string_view addr) {
  HostPort out;
  // The last colon starts the port, so an IPv6 address needs its brackets: a bare "::1" would
  // split into the host ":" and port 1.
  size_t colon = addr.rfind(':');
  std::string_view host = addr;
  if (colon != std::string_view::npos) {
    std::string_view port = addr.substr(colon + 1);
    int value = 0;
    auto [end, ec] =
        std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number: "25x" leaves the port at 0, though the host is still cut at
    // the colon.
    if (ec == std::errc() && end == port.data() + port.size()) out.port = value;
    host = host.substr(0, colon);
  }
  while (!host.empty() && (host.front() == '[' || host.front() == ']'))
    host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']'))
    host.remove_suffix(1);
  out.host = std::string(host);
  return out;
}

Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port,
                                   std::chrono::milliseconds timeout) {
  // One deadline is shared by all addresses tried: if the first uses up 1.5 s of 2 s, the next has
  // 0.5 s.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
      rc != 0) {
    return commerr::Fail(commerr::New(fmt::format(
        "dial tcp {}: {}", JoinHostPort(host, port), gai_strerror(rc))));
  }
  // Returned when the list yields nothing; otherwise each failed address replaces it, and the
  // caller sees the last failure.
  Error last = commerr::New(
      fmt::format("dial tcp {}: no address", JoinHostPort(host, port)));
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 ai->ai_protocol);
    if (fd < 0) {
      last = commerr::FromErrno("socket", errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      // A non-blocking connect goes on in the background. The socket turns writable when it ends,
      // well or badly, so SO_ERROR must be asked for the outcome.
      Error err = internal::WaitFd(fd, POLLOUT, deadline, "dial tcp");
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (!err &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0) {
        rc = so_error == 0 ? 0 : -1;
        // Lets the check below report a late failure as if connect itself had returned it.
        errno = so_error;
      }
      if (err) {
        ::close(fd);
        last = err;
        continue;
      }
    }
    if (rc != 0) {
      last = commerr::FromErrno(
          fmt::format("dial tcp {}", JoinHostPort(host, port)), errno);
      ::close(fd);
      continue;
    }
    ::freeaddrinfo(list);
    return NewTcpConn(fd);
  }
  ::freeaddrinfo(list);
  return commerr::Fail(last);
}

}  // namespace vorn::net
