// Stream connections with deadlines: plain TCP, and TLS over any stream.
// A connection is used by one session task; Close may come from another
// task (a watcher) and wakes a blocked Read or Write.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::net {

using commerr::Error;
using commerr::Result;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads and writes after Close fail with this error.
extern const Error ErrClosed;  // "use of closed network connection"

class Conn {
 public:
  virtual ~Conn() = default;
  // Reads at least one byte; commerr::ErrEOF at the end of the stream; an
  // error whose Timeout() is true when the read deadline passes.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // Writes every byte or fails.
  virtual Error Write(std::span<const char> data) = 0;
  // Deadlines for the following reads and writes; nullopt for none.
  virtual void SetReadDeadline(Deadline at) = 0;
  virtual void SetWriteDeadline(Deadline at) = 0;
  void SetDeadline(Deadline at) {
    SetReadDeadline(at);
    SetWriteDeadline(at);
  }
  // A write that waits longer than `limit` for the peer to take a byte
  // fails with a time-out and closes the connection, so a peer that stops
  // reading cannot hold a session: its next read finds the connection
  // closed. Every byte taken starts the wait anew. None: only the write
  // deadline holds.
  virtual void SetWriteStallLimit(
      std::optional<std::chrono::steady_clock::duration> /*limit*/) {}
  // Ends the connection; safe to call from another task and more than once.
  virtual Error Close() = 0;
  // Ends the sending half: the peer reads the end of the stream while its
  // own bytes can still be read here. Connections that have no halves
  // leave this to Close.
  virtual Error CloseWrite() { return {}; }
  // "ip:port", with an IPv6 address in brackets.
  virtual std::string RemoteAddr() const = 0;
  virtual std::string LocalAddr() const = 0;
  virtual bool IsTLS() const { return false; }
  // Waits, under the read deadline, until a Read would not wait: bytes,
  // the end of the stream or a failure are there. An idle reader waits here
  // instead of in Read, so it holds no buffer meanwhile.
  virtual Error WaitReadable() { return {}; }
  // Acknowledges what was read at once rather than after the delayed
  // acknowledgement's wait. A peer that writes one answer in several small
  // writes with Nagle's algorithm on holds each write after the first until
  // that acknowledgement comes. Connections without one do nothing.
  virtual void AckNow() {}
  // Completes a TLS handshake now, under the deadlines set; plain
  // connections have none. Otherwise the first Read or Write runs it.
  virtual Error Handshake() { return {}; }

  Error WriteString(std::string_view text) {
    return Write(std::span<const char>(text.data(), text.size()));
  }
};

// Takes ownership of a connected stream socket.
std::unique_ptr<Conn> NewTcpConn(int fd);

// Connects to host:port (a name or an address) within `timeout`.
Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port,
                                   std::chrono::milliseconds timeout);

// Formats an address the way RemoteAddr does.
std::string JoinHostPort(const std::string& host, int port);

// Splits an address formatted as RemoteAddr does into the host, without
// brackets, and the port (0 when there is none or it is not a number).
struct HostPort {
  std::string host;
  int port = 0;
};
HostPort SplitHostPort(std::string_view addr);

}  // namespace vorn::net
