// Multipart walking (RFC 2046): the body of a multipart entity is cut at
// its delimiter lines while it is read.
//
// A delimiter line is "--" and the boundary at the start of a line,
// optionally "--" (the closing delimiter), blanks, then the line break or
// the end of the data. The line break before a delimiter line belongs to
// the delimiter, so a part's content is held back by one line break until
// the next line is known not to be a delimiter.
#include <cstring>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/entity.h"

namespace vorn::rawmessage {
namespace {

// Blanks tolerated after a delimiter (transport padding); a longer run
// makes the line ordinary content.
constexpr size_t kMaxPadding = 998;

enum class Delimiter { kNone, kNext, kClose };

}  // namespace

// The state shared by a multipart reader and the bodies of its parts.
class PartStream {
 public:
  PartStream(std::shared_ptr<BufReader> source, std::string boundary)
      : source_(std::move(source)), dash_boundary_("--" + boundary) {}

  // Content of part `part` (0 is the preamble); commerr::ErrEOF at its
  // end, and for a part the stream has already left.
  commerr::Result<size_t> ReadContent(std::span<char> buffer, int part);
  // Skips the rest of the current part and reads the next one's header;
  // commerr::ErrEOF after the closing delimiter.
  commerr::Result<Header> Next();
  int part() const { return part_; }

 private:
  enum class Phase { kContent, kHeader, kDone };

  // Whether a delimiter line starts here; consumes it when it does.
  commerr::Result<Delimiter> MatchDelimiter();
  commerr::Error Failed(commerr::Error err) {
    err_ = commerr::Is(err, commerr::ErrEOF)
               ? commerr::New("multipart: unexpected end of input")
               : err;
    return err_;
  }

  std::shared_ptr<BufReader> source_;
  const std::string dash_boundary_;
  Phase phase_ = Phase::kContent;
  int part_ = 0;
  bool line_start_ = true;
  std::string held_;    // a line break that may belong to a delimiter
  commerr::Error err_;  // sticky
};

namespace {

class PartBody final : public Reader {
 public:
  PartBody(std::shared_ptr<PartStream> stream, int part)
      : stream_(std::move(stream)), part_(part) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    return stream_->ReadContent(buffer, part_);
  }

 private:
  std::shared_ptr<PartStream> stream_;
  int part_;
};

}  // namespace

commerr::Result<Delimiter> PartStream::MatchDelimiter() {
  const size_t len = dash_boundary_.size();
  auto head = source_->Peek(len + 2);
  if (!head) return commerr::Fail(head.error());
  if (!head->starts_with(dash_boundary_)) return Delimiter::kNone;
  const bool close = head->substr(len) == "--";
  const Delimiter kind = close ? Delimiter::kClose : Delimiter::kNext;
  const size_t padding_start = close ? len + 2 : len;
  for (size_t pos = padding_start;; ++pos) {
    if (pos - padding_start > kMaxPadding) return Delimiter::kNone;
    auto view = source_->Peek(pos + 2);
    if (!view) return commerr::Fail(view.error());
    if (view->size() <= pos) {  // the data ends here
      source_->Discard(pos);
      return kind;
    }
    const char c = (*view)[pos];
    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      source_->Discard(pos + 1);
      return kind;
    }
    if (c == '\r' && (view->size() == pos + 1 || (*view)[pos + 1] == '\n')) {
      source_->Discard(view->size() == pos + 1 ? pos + 1 : pos + 2);
      return kind;
    }
    return Delimiter::kNone;
  }
}

commerr::Result<size_t> PartStream::ReadContent(std::span<char> buffer,
                                                int part) {
  if (part != part_) return commerr::Fail(commerr::ErrEOF);
  if (err_) return commerr::Fail(err_);
  if (phase_ != Phase::kContent) return commerr::Fail(commerr::ErrEOF);
  if (buffer.empty()) return 0;
  for (;;) {
    if (line_start_) {
      auto delimiter = MatchDelimiter();
      if (!delimiter) return commerr::Fail(Failed(delimiter.error()));
      if (*delimiter != Delimiter::kNone) {
        held_.clear();
        phase_ =
            *delimiter == Delimiter::kClose ? Phase::kDone : Phase::kHeader;
        return commerr::Fail(commerr::ErrEOF);
      }
      line_start_ = false;
    }
    if (!held_.empty()) {
      const size_t n = std::min(held_.size(), buffer.size());
      std::memcpy(buffer.data(), held_.data(), n);
      held_.erase(0, n);
      return n;
    }
    auto chunk = source_->PeekSome();
    if (!chunk) return commerr::Fail(Failed(chunk.error()));
    const std::string_view view = *chunk;
    const char* lf =
        static_cast<const char*>(std::memchr(view.data(), '\n', view.size()));
    size_t content;  // bytes before the line break (or before a last CR)
    if (lf) {
      content = lf - view.data();
      if (content > 0 && view[content - 1] == '\r') --content;
    } else {
      content = view.size();
      if (view.back() == '\r') {
        if (content == 1) {
          // A lone CR: look one byte further to see whether a LF follows.
          auto two = source_->Peek(2);
          if (!two) return commerr::Fail(Failed(two.error()));
          if (two->size() == 2) continue;
        } else {
          --content;
        }
      }
    }
    if (content > 0) {
      const size_t n = std::min(content, buffer.size());
      std::memcpy(buffer.data(), view.data(), n);
      source_->Discard(n);
      return n;
    }
    // The buffer starts with a line break: hold it back.
    const size_t line_break = lf - view.data() + 1;
    held_.assign(view.data(), line_break);
    source_->Discard(line_break);
    line_start_ = true;
  }
}

commerr::Result<Header> PartStream::Next() {
  if (err_) return commerr::Fail(err_);
  if (dash_boundary_ == "--") {
    return commerr::Fail(commerr::New("multipart: no boundary"));
  }
  char scratch[4096];
  while (phase_ == Phase::kContent) {
    auto n = ReadContent(scratch, part_);
    if (!n && phase_ == Phase::kContent) return commerr::Fail(n.error());
  }
  if (phase_ == Phase::kDone) return commerr::Fail(commerr::ErrEOF);
  auto header = Header::Read(*source_);
  if (!header) return commerr::Fail(Failed(header.error()));
  ++part_;
  phase_ = Phase::kContent;
  line_start_ = true;
  return header;
}

MultipartReader::MultipartReader(std::shared_ptr<BufReader> source,
                                 std::string boundary, int depth)
    : stream_(
          std::make_shared<PartStream>(std::move(source), std::move(boundary))),
      depth_(depth) {}

commerr::Result<RawEntity> MultipartReader::NextPart() {
  auto header = stream_->Next();
  if (!header) return commerr::Fail(header.error());
  return RawEntity(std::move(*header),
                   std::make_shared<PartBody>(stream_, stream_->part()),
                   depth_);
}

}  // namespace vorn::rawmessage
