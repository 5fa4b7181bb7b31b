#include "lib/rawmessage/header_end.h"

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"

namespace vorn::rawmessage {

void headerEndReader::Scan(std::string_view data) {
  size_t i = 0;
  while (i < data.size()) {
    if (line_ == lineState::kText) {
      // Only a line's first bytes can make it empty.
      const auto* lf = static_cast<const char*>(
          std::memchr(data.data() + i, '\n', data.size() - i));
      if (!lf) return;
      i = lf - data.data() + 1;
      line_ = lineState::kStart;
      continue;
    }
    const char c = data[i++];
    if (c == '\n') {
      line_ = lineState::kEmpty;
      return;
    }
    line_ = line_ == lineState::kStart && c == '\r' ? lineState::kCr
                                                    : lineState::kText;
  }
}

void headerEndReader::JudgeFirstLine(std::string_view data) {
  for (const char c : data) {
    if (c == '\n') {
      // An empty line ends an empty header; any other line without a
      // colon is no field.
      const bool empty = first_seen_ == 0 || (first_seen_ == 1 && first_cr_);
      first_ = empty ? firstLine::kHeader : firstLine::kBody;
      return;
    }
    if (c == ':') {
      first_ = first_seen_ == 0 ? firstLine::kBody : firstLine::kHeader;
      return;
    }
    // A blank can only continue a field, and there is none before it.
    if (first_seen_ == 0 && (c == ' ' || c == '\t')) {
      first_ = firstLine::kBody;
      return;
    }
    if (first_seen_ == 0) first_cr_ = c == '\r';
    if (++first_seen_ == kFirstLineLook) {
      first_ = firstLine::kBody;
      return;
    }
  }
}

commerr::Result<size_t> headerEndReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return size_t{0};
  if (!supplied_) {
    auto n = source_->Read(buffer);
    if (n && *n > 0) {
      any_ = true;
      if (first_ == firstLine::kOpen) JudgeFirstLine({buffer.data(), *n});
      if (line_ != lineState::kEmpty) Scan({buffer.data(), *n});
      return n;
    }
    if (n || !commerr::Is(n.error(), commerr::ErrEOF)) return n;
    // A first line that the data ends in, with no colon yet, is no field.
    if (first_ == firstLine::kOpen && any_) first_ = firstLine::kBody;
    if (!any_ || line_ == lineState::kEmpty || first_ == firstLine::kBody)
      return n;
    supplied_ = true;
    // A last line without its line end gets one before the empty line.
    tail_ = line_ == lineState::kStart ? "\r\n" : "\r\n\r\n";
  }
  if (tail_.empty()) return commerr::Fail(commerr::ErrEOF);
  const size_t n = std::min(buffer.size(), tail_.size());
  std::copy_n(tail_.data(), n, buffer.data());
  tail_.remove_prefix(n);
  return n;
}

}  // namespace vorn::rawmessage
