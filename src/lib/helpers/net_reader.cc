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

commerr::Result<NetReader::Line> NetReader::ReadLine(size_t limit) {
  conn_->SetReadDeadline(LineDeadline());
  // A line past a block's size leaves a large buffer behind: an idle reader
  // gives it back.
  if (line_.capacity() > kReadBlock) {
    std::string().swap(line_);
  } else {
    line_.clear();
  }
  bool too_long = false;
  char last = 0;  // the last byte of a too-long line seen so far
  while (true) {
    if (Buffered() == 0) {
      if (commerr::Error err = Fill())
        return commerr::Fail(commerr::Trace(err));
    }
    const char* p = buf_.get() + start_;
    const size_t n = Buffered();
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
    const size_t k = lf != nullptr ? static_cast<size_t>(lf - p) : n;
    // Keep no more than the limit; the rest of a too-long line only tells
    // whether it ended in CR LF.
    const size_t room = limit - std::min(limit, line_.size());
    line_.append(p, std::min(k, room));
    if (k > room) too_long = true;
    if (k > 0) last = p[k - 1];
    start_ += lf != nullptr ? k + 1 : k;
    if (Buffered() == 0) buf_.reset();
    if (lf == nullptr) continue;
    if (too_long || line_.size() >= limit) {
      return Line{line_, true, last == '\r' ? 1u : 0u};
    }
    size_t keep = line_.find_last_not_of('\r');
    keep = keep == std::string::npos ? 0 : keep + 1;
    size_t crs = line_.size() - keep;
    line_.resize(keep);
    return Line{line_, false, crs};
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
