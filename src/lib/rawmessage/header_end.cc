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

commerr::Result<size_t> headerEndReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return size_t{0};
  if (!supplied_) {
    auto n = source_->Read(buffer);
    if (n && *n > 0) {
      any_ = true;
      if (line_ != lineState::kEmpty) Scan({buffer.data(), *n});
      return n;
    }
    if (n || !commerr::Is(n.error(), commerr::ErrEOF)) return n;
    if (!any_ || line_ == lineState::kEmpty) return n;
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
