// Protocol lines: reading lines and literals from a client connection, and
// writing reply lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/net/conn.h"

namespace vorn::helpers {

// The connection ended inside a ReadSize block.
extern const commerr::Error ErrUnexpectedEOF;  // "unexpected EOF"
// ReadSize was asked for more than its bound.
extern const commerr::Error ErrReadSizeTooLarge;  // "read size over the limit"

// The line limit of every protocol peer: a line of this many bytes or more
// before its LF is refused. It leaves room for long UID sets, an ID
// command's parameters and the AUTH responses of large tokens.
inline constexpr size_t kPeerLineLimit = 64 * 1024;

// Reads lines of at most a given length, each within its own deadline.
// Bytes are read from the connection in blocks and kept until used, so one
// reader must be the only reader of its connection. The block exists only
// while it holds unread bytes or a read is waiting: an idle reader between
// commands holds none.
class NetReader {
 public:
  // Bytes asked of the connection per read call.
  static constexpr size_t kReadBlock = 16384;

  struct Line {
    std::string_view bytes;  // valid until the next call on the reader
    bool too_long;
    // How many CRs were removed from the end: a line ended in CR LF when
    // this is at least one (protocols whose end marks need CR LF look).
    size_t crs = 0;
  };

  // `conn` must outlive the reader or the next Reset.
  NetReader(net::Conn& conn, size_t line_limit,
            std::chrono::steady_clock::duration timeout);

  // The next line without its LF. The whole line must arrive within the
  // timeout. A line of `limit` bytes or more before its LF, its CR counted,
  // is too long: its first `limit` bytes come back as they are, and the
  // rest of it, up to and including its LF, is read and dropped, so that no
  // part of it is ever taken for the next line. Otherwise every CR at the
  // end is removed. A read failure (a time-out among them) comes back
  // traced; the bytes collected are lost.
  commerr::Result<Line> ReadLine() { return ReadLine(limit_); }
  // ReadLine with a limit of its own for this line.
  commerr::Result<Line> ReadLine(size_t limit);

  // Exactly `n` bytes, within the timeout. `n` over `max` is refused with
  // ErrReadSizeTooLarge before anything is allocated or read. A connection
  // that ends first gives commerr::ErrEOF (nothing read) or
  // ErrUnexpectedEOF (part read); read failures come back unchanged.
  commerr::Result<std::string> ReadSize(size_t n, size_t max);

  // Reads from `conn` from now on (after STARTTLS), dropping the line and
  // every byte read ahead from the old connection.
  void Reset(net::Conn& conn);

  // A time by which every line and block must have come, whatever their
  // own timeout; none lifts it.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> at) {
    deadline_ = at;
  }
  // When a line read now must have come.
  std::chrono::steady_clock::time_point LineDeadline() const;

  // Whether a block is held: bytes read ahead wait in it.
  bool HoldsBlock() const { return buf_ != nullptr; }

 private:
  commerr::Error Fill();
  size_t Buffered() const { return end_ - start_; }

  net::Conn* conn_;
  size_t limit_;
  std::chrono::steady_clock::duration timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string line_;
  std::unique_ptr<char[]> buf_;  // null while no bytes are buffered
  size_t start_ = 0;             // unread bytes are buf_[start_, end_)
  size_t end_ = 0;
};

inline NetReader NewNetReader(net::Conn& conn, size_t line_limit,
                              std::chrono::steady_clock::duration timeout) {
  return NetReader(conn, line_limit, timeout);
}

// Writes `text` and CR LF in one write; the write's failure is returned
// unchanged.
commerr::Error SendMsg(net::Conn& conn, std::string_view text);

}  // namespace vorn::helpers
