#include "lib/helpers/net_reader.h"

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"

namespace vorn::helpers {

const commerr::Error ErrUnexpectedEOF = commerr::New("unexpected EOF");
const commerr::Error ErrReadSizeTooLarge =
    commerr::New("read size over the limit");

NetReader::NetReader(net::Conn& conn, size_t line_limit,
                     std::chrono::steady_clock::duration timeout)
    : conn_(&conn), limit_(line_limit), timeout_(timeout) {}

commerr::Error NetReader::Fill() {
  // An idle reader holds no block: thousands of sessions wait between
  // commands, so the block is taken for the read and given back once every
  // byte of it is used.
  if (!buf_) {
    if (commerr::Error err = conn_->WaitReadable()) return err;
    buf_.reset(new char[kReadBlock]);
  }
  auto n = conn_->Read(std::span<char>(buf_.get(), kReadBlock));
  if (!n) {
    buf_.reset();
    return n.error();
  }
  start_ = 0;
  end_ = *n;
  return {};
}

std::chrono::steady_clock::time_point NetReader::LineDeadline() const {
  const auto at = std::chrono::steady_clock::now() + timeout_;
  return deadline_ ? std::min(at, *deadline_) : at;
}

commerr::Result<NetReader::Line> NetReader::ReadLine() {
  conn_->SetReadDeadline(LineDeadline());
  line_.clear();
  while (true) {
    if (Buffered() == 0) {
      if (commerr::Error err = Fill())
        return commerr::Fail(commerr::Trace(err));
    }
    // Look at no more than the room left plus the one byte that decides.
    size_t room = limit_ - line_.size();
    size_t scan = std::min(Buffered(), room + 1);
    const char* p = buf_.get() + start_;
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', scan));
    if (lf != nullptr) {
      size_t k = lf - p;
      line_.append(p, k);
      start_ += k + 1;
      if (Buffered() == 0) buf_.reset();
      if (line_.size() == limit_) {
        return Line{line_, true, line_.back() == '\r' ? 1u : 0u};
      }
      size_t keep = line_.find_last_not_of('\r');
      keep = keep == std::string::npos ? 0 : keep + 1;
      size_t crs = line_.size() - keep;
      line_.resize(keep);
      return Line{line_, false, crs};
    }
    if (scan == room + 1) {
      // The byte past the limit is dropped; the rest stays for later.
      line_.append(p, room);
      start_ += room + 1;
      if (Buffered() == 0) buf_.reset();
      return Line{line_, true};
    }
    line_.append(p, scan);
    start_ += scan;
  }
}

commerr::Result<std::string> NetReader::ReadSize(size_t n, size_t max) {
  if (n > max) return commerr::Fail(commerr::Trace(ErrReadSizeTooLarge));
  conn_->SetReadDeadline(LineDeadline());
  std::string out(n, '\0');
  size_t got = std::min(n, Buffered());
  if (got > 0) std::memcpy(out.data(), buf_.get() + start_, got);
  start_ += got;
  if (Buffered() == 0) buf_.reset();
  while (got < n) {
    auto r = conn_->Read(std::span<char>(out.data() + got, n - got));
    if (!r) {
      if (r.error() == commerr::ErrEOF && got > 0) {
        return commerr::Fail(ErrUnexpectedEOF);
      }
      return commerr::Fail(r.error());
    }
    got += *r;
  }
  return out;
}

void NetReader::Reset(net::Conn& conn) {
  conn_ = &conn;
  line_.clear();
  buf_.reset();
  start_ = end_ = 0;
}

commerr::Error SendMsg(net::Conn& conn, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  return conn.Write(line);
}

}  // namespace vorn::helpers
