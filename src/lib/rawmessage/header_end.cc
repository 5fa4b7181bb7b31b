#include "lib/rawmessage/header_end.h"

#include <algorithm>
#include <cstring>

#include "lib/commerr/commerr.h"

namespace vorn::rawmessage {

void headerEndReader::Scan(std::string_view data) {
  using Kind = FieldLine::Kind;
  size_t i = 0;
  while (i < data.size() && !header_over_) {
    if (judged_) {
      // Only a line's first bytes tell what it is.
      const auto* lf = static_cast<const char*>(
          std::memchr(data.data() + i, '\n', data.size() - i));
      if (!lf) return;
      i = lf - data.data() + 1;
      judged_ = false;
      at_start_ = true;
      first_line_ = false;
      line_ = FieldLine();
      continue;
    }
    at_start_ = false;
    const size_t took = line_.Take(data.substr(i));
    if (first_line_) first_.append(data.substr(i, took));
    i += took;
    switch (line_.kind()) {
      case Kind::kOpen:
        return;
      case Kind::kField:
        any_field_ = true;
        judged_ = true;
        break;
      case Kind::kContinuation:
        // A blank first continues no field.
        judged_ = any_field_;
        header_over_ = !any_field_;
        break;
      case Kind::kOther:
        // The fields come after an mbox "From " line.
        judged_ = first_line_ && IsMboxFromLine(first_, Kind::kOther);
        header_over_ = !judged_;
        break;
      case Kind::kEmpty:
        header_over_ = true;
        break;
    }
  }
}

commerr::Result<size_t> headerEndReader::Read(std::span<char> buffer) {
  if (buffer.empty()) return size_t{0};
  if (!supplied_) {
    auto n = source_->Read(buffer);
    if (n && *n > 0) {
      any_ = true;
      Scan({buffer.data(), *n});
      return n;
    }
    if (n || !commerr::Is(n.error(), commerr::ErrEOF)) return n;
    // A last line still undecided is no field, and ends the header.
    if (!at_start_ && !judged_) header_over_ = true;
    if (!any_ || header_over_) return n;
    supplied_ = true;
    // A last line without its line end gets one before the empty line.
    ended_at_start_ = at_start_;
    tail_ = at_start_ ? "\r\n" : "\r\n\r\n";
  }
  if (tail_.empty()) return commerr::Fail(commerr::ErrEOF);
  const size_t n = std::min(buffer.size(), tail_.size());
  std::copy_n(tail_.data(), n, buffer.data());
  tail_.remove_prefix(n);
  return n;
}

}  // namespace vorn::rawmessage
