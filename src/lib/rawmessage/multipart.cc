// Multipart walking (RFC 2046): the body of a multipart entity is cut at
// its delimiter lines while it is read.
//
// A delimiter line is "--" and the boundary at the start of a line,
// optionally "--" (the closing delimiter), blanks, then the line break or
// the end of the data. The line break before a delimiter line belongs to
// the delimiter, so a part's content is held back by one line break until
// the next line is known not to be a delimiter.
//
// Multiparts nested in one another, and the messages their parts carry,
// all cut one raw stream: a level does not read the content of the level
// around it, it reads the raw data and checks, at each line start, the
// delimiters of every level from the outermost in. The stack a read takes
// is therefore the same at any nesting, and a line ends the innermost
// level whose data it ends, as if each level had read the one around it.
//
// A part whose delimiter never comes (a message cut short, or an inner
// multipart that the delimiter of one around it ends) runs to where the
// data of the level around it ends, and is the last part of its level.
//
// Since the levels inside a part read its content without passing it
// through the part's body, the size of a part's content is counted on the
// raw data: every level notes where its part's content ends, and a count
// is the difference of two places.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/header_end.h"
#include "lib/rawmessage/part_read.h"

namespace vorn::rawmessage {
namespace {

// Blanks tolerated after a delimiter (transport padding); a longer run
// makes the line ordinary content.
constexpr size_t kMaxPadding = 998;

enum class Delimiter { kNone, kNext, kClose };

// `at` less the bytes of `bytes`, which were taken last.
BodySize Less(BodySize at, std::string_view bytes) {
  at.bytes -= bytes.size();
  at.lines -= static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return at;
}

}  // namespace

class PartStream;

// What ended the bytes of a header read from the raw data.
enum class HeaderEnd {
  kEmptyLine,  // its empty line, which they hold
  kOtherLine,  // a line that is no field, left to begin the content
  kDelimiter,  // a delimiter line, whose line break they lack
  kDataEnd,    // the end of the data
};

// The bytes of a header as read from the raw data.
struct HeaderText {
  std::string text;
  HeaderEnd end = HeaderEnd::kDataEnd;
  PartStream* cut = nullptr;  // the level of the delimiter, for kDelimiter
};

// A part's header and whether it ended in its empty line.
struct PartHeader {
  Header header;
  bool ended;
};

// The raw data under the outermost multipart, with the line state that
// every level nested in it shares.
struct Scan {
  explicit Scan(std::shared_ptr<BufReader> source)
      : source(std::move(source)) {}

  // Takes the first `n` bytes of `peeked`, which the source has just shown.
  void Take(std::string_view peeked, size_t n) {
    const std::string_view bytes = peeked.substr(0, n);
    if (const size_t lf = bytes.rfind('\n'); lf != std::string_view::npos) {
      const bool cr = lf > 0 ? bytes[lf - 1] == '\r' : last_cr;
      before_break = {
          taken.bytes + lf - (cr ? 1 : 0),
          taken.lines + static_cast<size_t>(std::count(
                            bytes.begin(), bytes.begin() + lf, '\n'))};
    }
    taken.bytes += n;
    taken.lines +=
        static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (n > 0) last_cr = bytes.back() == '\r';
    source->Discard(n);
  }

  std::shared_ptr<BufReader> source;
  bool line_start = true;
  std::string held;  // a line break that may belong to a delimiter
  BodySize taken;    // what has been taken from the source
  // Where the data stood before the last line break taken (LF, or CR LF),
  // whichever level took it: a delimiter line after it takes it, so the
  // content of the parts the delimiter ends ends there.
  BodySize before_break;
  bool last_cr = false;  // the last byte taken was a CR
};

// One multipart level: the state shared by a multipart reader and the
// bodies of its parts.
class PartStream {
 public:
  // The outermost level, over `source`, whose parts lie `depth`
  // multiparts deep.
  PartStream(std::shared_ptr<BufReader> source, std::string boundary, int depth)
      : scan_(std::make_shared<Scan>(std::move(source))),
        dash_boundary_("--" + boundary),
        depth_(depth) {
    levels_.push_back(this);
    start_ = Here();
  }
  // A level inside part `part` of `outer`.
  PartStream(std::shared_ptr<PartStream> outer, int part, std::string boundary)
      : scan_(outer->scan_),
        outer_(std::move(outer)),
        outer_part_(part),
        levels_(outer_->levels_),
        dash_boundary_("--" + boundary),
        depth_(outer_->depth_ + 1) {
    levels_.push_back(this);
    start_ = Here();
  }
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  // Content of part `part` (0 is the preamble); commerr::ErrEOF at its
  // end, and for a part the stream has already left.
  commerr::Result<size_t> ReadContent(std::span<char> buffer, int part);
  // Skips the rest of the current part and reads the next one's header;
  // commerr::ErrEOF after the last part. A delimiter among the fields, or
  // the end of the data, ends a part of header fields alone, whose content
  // is empty.
  commerr::Result<PartHeader> Next();
  // The message that part `part` carries (`body` is the part's content),
  // read as ReadMessage reads the content alone: its header from the
  // start of the content, its body the rest of it. None when the part has
  // been read from already.
  std::optional<commerr::Result<RawEntity>> Inner(
      const std::shared_ptr<Reader>& body, int part);

  int part() const { return part_; }
  int depth() const { return depth_; }
  // Whether part `part` is the current one and nothing of it was read:
  // the stream is at its first line.
  bool Fresh(int part) const {
    return part == part_ && phase_ == Phase::kContent && !err_ &&
           scan_->line_start && scan_->held.empty();
  }
  // Where the content of the current part stands in the data: what has
  // been taken, less a line break held back.
  BodySize Here() const { return Less(scan_->taken, scan_->held); }
  // Where the content of part `part` stands: where it ended, once it has;
  // nowhere for a part the stream has left before, whose content is
  // skipped and so read as empty.
  BodySize At(int part) const {
    if (ended_part_ == part) return end_;
    return part == part_ ? Here() : BodySize{};
  }

 private:
  enum class Phase { kContent, kHeader, kDone };

  // Whether a delimiter line of this level starts here; consumes it when
  // it does.
  commerr::Result<Delimiter> MatchDelimiter();
  // Whether a delimiter line of any level starts here, trying the
  // outermost first: consumes it and ends that level's part, answering
  // the level; null when none does.
  commerr::Result<PartStream*> MatchAround();
  // Whether every level around this one is still in the part that holds
  // it; fails when one of them has failed.
  commerr::Result<bool> Enclosed() const;
  // The bytes of a header that begins this level's current part, or, for
  // a `message`, the header of the message that part carries, read from
  // the raw data. They end with the empty line, before a line that is no
  // field (for a message, an mbox "From " line first excepted), where a
  // delimiter of this level or of one around it starts, or where the data
  // ends. A part's header ends with its empty line whatever follows it (a
  // delimiter then follows an empty body); a message's empty line that a
  // delimiter follows is the delimiter's line break, as it would be at the
  // end of the content alone.
  commerr::Result<HeaderText> ReadHeaderText(bool message);
  // This level's data ends here, and the current part with it.
  commerr::Error End() {
    Ends(Here());
    phase_ = Phase::kDone;
    return commerr::ErrEOF;
  }
  // Notes that the current part's content ends at `at`, or where it began
  // when the line break before `at` is its header's, unless its end is
  // known already.
  void Ends(BodySize at) {
    if (ended_part_ == part_) return;
    ended_part_ = part_;
    end_ = at.bytes < start_.bytes ? start_ : at;
  }
  // A failure of the source, kept: the stream cannot go on.
  commerr::Error Failed(commerr::Error err) {
    err_ = std::move(err);
    return err_;
  }

  std::shared_ptr<Scan> scan_;
  std::shared_ptr<PartStream> outer_;  // keeps the levels around alive
  int outer_part_ = 0;                 // the part of outer_ holding this one
  std::vector<PartStream*> levels_;    // outermost first, this one last
  const std::string dash_boundary_;
  const int depth_;  // multiparts around the parts, this one included
  Phase phase_ = Phase::kContent;
  int part_ = 0;
  commerr::Error err_;   // sticky
  BodySize start_;       // where the current part's content began
  int ended_part_ = -1;  // the part whose content end_ ends
  BodySize end_;
};

namespace {

class PartBody final : public Reader {
 public:
  PartBody(std::shared_ptr<PartStream> stream, int part)
      : stream_(std::move(stream)), part_(part) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    return stream_->ReadContent(buffer, part_);
  }
  const std::shared_ptr<PartStream>& stream() const { return stream_; }
  int part() const { return part_; }

 private:
  std::shared_ptr<PartStream> stream_;
  int part_;
};

}  // namespace

commerr::Result<Delimiter> PartStream::MatchDelimiter() {
  BufReader& source = *scan_->source;
  const size_t len = dash_boundary_.size();
  auto head = source.Peek(len + 2);
  if (!head) return commerr::Fail(head.error());
  if (!head->starts_with(dash_boundary_)) return Delimiter::kNone;
  const bool close = head->substr(len) == "--";
  const Delimiter kind = close ? Delimiter::kClose : Delimiter::kNext;
  const size_t padding_start = close ? len + 2 : len;
  for (size_t pos = padding_start;; ++pos) {
    if (pos - padding_start > kMaxPadding) return Delimiter::kNone;
    auto view = source.Peek(pos + 2);
    if (!view) return commerr::Fail(view.error());
    if (view->size() <= pos) {  // the data ends here
      scan_->Take(*view, pos);
      return kind;
    }
    const char c = (*view)[pos];
    if (c == ' ' || c == '\t') continue;
    if (c == '\n') {
      scan_->Take(*view, pos + 1);
      return kind;
    }
    if (c == '\r' && (view->size() == pos + 1 || (*view)[pos + 1] == '\n')) {
      scan_->Take(*view, view->size() == pos + 1 ? pos + 1 : pos + 2);
      return kind;
    }
    return Delimiter::kNone;
  }
}

commerr::Result<PartStream*> PartStream::MatchAround() {
  // Taking the delimiter moves it on.
  const BodySize before = scan_->before_break;
  for (size_t i = 0; i < levels_.size(); ++i) {
    PartStream* level = levels_[i];
    auto delimiter = level->MatchDelimiter();
    if (!delimiter) return commerr::Fail(delimiter.error());
    if (*delimiter == Delimiter::kNone) continue;
    // It ends the part of its level and those of the levels inside it.
    for (size_t j = i; j < levels_.size(); ++j) {
      if (levels_[j]->phase_ == Phase::kContent) {
        levels_[j]->Ends(before);
      }
    }
    scan_->held.clear();
    scan_->line_start = true;
    level->phase_ =
        *delimiter == Delimiter::kClose ? Phase::kDone : Phase::kHeader;
    return level;
  }
  return nullptr;
}

commerr::Result<bool> PartStream::Enclosed() const {
  for (size_t i = 1; i < levels_.size(); ++i) {
    const PartStream& outer = *levels_[i - 1];
    if (outer.err_) return commerr::Fail(outer.err_);
    if (outer.phase_ != Phase::kContent ||
        outer.part_ != levels_[i]->outer_part_) {
      return false;
    }
  }
  return true;
}

commerr::Result<size_t> PartStream::ReadContent(std::span<char> buffer,
                                                int part) {
  if (part != part_) return commerr::Fail(commerr::ErrEOF);
  if (err_) return commerr::Fail(err_);
  if (phase_ != Phase::kContent) return commerr::Fail(commerr::ErrEOF);
  if (buffer.empty()) return 0;
  auto enclosed = Enclosed();
  if (!enclosed) return commerr::Fail(Failed(enclosed.error()));
  if (!*enclosed) return commerr::Fail(End());
  Scan& scan = *scan_;
  for (;;) {
    if (scan.line_start) {
      auto matched = MatchAround();
      if (!matched) return commerr::Fail(Failed(matched.error()));
      if (*matched == this) return commerr::Fail(commerr::ErrEOF);
      // A level around this one ends, and this one's data with it.
      if (*matched) return commerr::Fail(End());
      scan.line_start = false;
    }
    if (!scan.held.empty()) {
      const size_t n = std::min(scan.held.size(), buffer.size());
      std::memcpy(buffer.data(), scan.held.data(), n);
      scan.held.erase(0, n);
      return n;
    }
    auto chunk = scan.source->PeekSome();
    if (!chunk) {
      if (commerr::Is(chunk.error(), commerr::ErrEOF)) {
        return commerr::Fail(End());
      }
      return commerr::Fail(Failed(chunk.error()));
    }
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
          auto two = scan.source->Peek(2);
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
      scan.Take(view, n);
      return n;
    }
    // The buffer starts with a line break: hold it back.
    const size_t line_break = lf - view.data() + 1;
    scan.held.assign(view.data(), line_break);
    scan.Take(view, line_break);
    scan.line_start = true;
  }
}

commerr::Result<HeaderText> PartStream::ReadHeaderText(bool message) {
  using Kind = FieldLine::Kind;
  BufReader& source = *scan_->source;
  HeaderText out;
  std::string& text = out.text;
  bool any_field = false;
  bool ended = false;  // the last line read was the empty one
  for (;;) {
    if (ended && !message) {
      out.end = HeaderEnd::kEmptyLine;
      return out;
    }
    auto matched = MatchAround();
    if (!matched) return commerr::Fail(matched.error());
    if (*matched) {
      // The line break before the delimiter is the delimiter's.
      if (text.ends_with('\n')) text.pop_back();
      if (text.ends_with('\r')) text.pop_back();
      out.end = HeaderEnd::kDelimiter;
      out.cut = *matched;
      return out;
    }
    if (ended) {
      out.end = HeaderEnd::kEmptyLine;
      return out;
    }
    auto kind = PeekLineKind(source);
    if (!kind) {
      if (commerr::Is(kind.error(), commerr::ErrEOF)) return out;
      return commerr::Fail(kind.error());
    }
    bool lead = false;
    if (message && text.empty() && *kind == Kind::kOther) {
      auto first = source.Peek(FieldLine::kNameLook);
      if (!first) return commerr::Fail(first.error());
      lead = IsMboxFromLine(*first, *kind);
    }
    // A blank first continues no field.
    if ((*kind == Kind::kOther && !lead) ||
        (*kind == Kind::kContinuation && !any_field)) {
      out.end = HeaderEnd::kOtherLine;
      return out;
    }
    any_field = any_field || *kind == Kind::kField;
    ended = *kind == Kind::kEmpty;
    for (;;) {
      auto chunk = source.PeekSome();
      if (!chunk) {
        if (commerr::Is(chunk.error(), commerr::ErrEOF)) return out;
        return commerr::Fail(chunk.error());
      }
      const char* lf = static_cast<const char*>(
          std::memchr(chunk->data(), '\n', chunk->size()));
      const size_t n = lf ? lf - chunk->data() + 1 : chunk->size();
      text.append(chunk->data(), n);
      scan_->Take(*chunk, n);
      if (lf) break;
    }
  }
}

namespace {

// The fields of a part's header and its empty line, if any; fields that
// no empty line ended are header fields `alone`.
commerr::Result<Header> ParseHeader(std::string text, bool alone) {
  if (text.empty()) return Header();
  std::shared_ptr<Reader> source =
      std::make_shared<StringReader>(std::move(text));
  if (alone) source = std::make_shared<headerEndReader>(std::move(source));
  BufReader fields(std::move(source));
  return Header::Read(fields);
}

}  // namespace

commerr::Result<PartHeader> PartStream::Next() {
  if (err_) return commerr::Fail(err_);
  auto enclosed = Enclosed();
  if (!enclosed) return commerr::Fail(Failed(enclosed.error()));
  if (!*enclosed) return commerr::Fail(End());
  char scratch[4096];
  while (phase_ == Phase::kContent) {
    auto n = ReadContent(scratch, part_);
    if (!n && phase_ == Phase::kContent) return commerr::Fail(n.error());
  }
  if (phase_ == Phase::kDone) return commerr::Fail(commerr::ErrEOF);
  auto text = ReadHeaderText(false);
  if (!text) return commerr::Fail(Failed(text.error()));
  start_ = Here();
  switch (text->end) {
    case HeaderEnd::kEmptyLine:
    case HeaderEnd::kOtherLine:
      phase_ = Phase::kContent;
      break;
    case HeaderEnd::kDelimiter:
      // This level's delimiter has moved it on already.
      if (text->cut != this) (void)End();
      break;
    case HeaderEnd::kDataEnd:
      (void)End();
      break;
  }
  const bool ended = text->end == HeaderEnd::kEmptyLine;
  auto header = ParseHeader(std::move(text->text), !ended);
  if (!header) return commerr::Fail(Failed(header.error()));
  ++part_;
  // A part cut short within its header has no content.
  if (phase_ != Phase::kContent) Ends(Here());
  return PartHeader{std::move(*header), ended};
}

std::optional<commerr::Result<RawEntity>> PartStream::Inner(
    const std::shared_ptr<Reader>& body, int part) {
  if (!Fresh(part)) return std::nullopt;
  auto enclosed = Enclosed();
  if (!enclosed) return commerr::Fail(Failed(enclosed.error()));
  std::string text;
  HeaderEnd end = HeaderEnd::kDataEnd;
  if (!*enclosed) {
    (void)End();  // the content is empty
  } else {
    auto read = ReadHeaderText(true);
    if (!read) return commerr::Fail(Failed(read.error()));
    end = read->end;
    if (end == HeaderEnd::kDataEnd ||
        (end == HeaderEnd::kDelimiter && read->cut != this)) {
      (void)End();
    }
    text = std::move(read->text);
  }
  // The header bytes read as the content alone would be: they are all of
  // it where the content ends within the header.
  auto head = ReadMessage(std::make_shared<StringReader>(std::move(text)));
  if (!head) return commerr::Fail(head.error());
  // No bytes at all are an empty message, unless a line of no field
  // follows them.
  const bool ended = head->HeaderEnded() && end != HeaderEnd::kOtherLine;
  return RawEntity(std::move(head->header()), body, depth(), ended);
}

std::optional<commerr::Result<RawEntity>> ReadFromPart(
    const std::shared_ptr<Reader>& source, int& depth) {
  auto body = std::dynamic_pointer_cast<PartBody>(source);
  if (!body) return std::nullopt;
  depth = body->stream()->depth();
  return body->stream()->Inner(source, body->part());
}

std::optional<std::function<BodySize()>> CountPart(
    const std::shared_ptr<Reader>& source) {
  auto body = std::dynamic_pointer_cast<PartBody>(source);
  if (!body) return std::nullopt;
  std::shared_ptr<PartStream> stream = body->stream();
  const int part = body->part();
  const BodySize start = stream->At(part);
  return [stream, part, start] {
    const BodySize end = stream->At(part);
    return BodySize{end.bytes - start.bytes, end.lines - start.lines};
  };
}

std::shared_ptr<PartStream> OpenParts(const std::shared_ptr<Reader>& body,
                                      std::string boundary, int depth) {
  // A part read from already has no line start to nest at: its rest is
  // read as a stream of its own.
  auto part = std::dynamic_pointer_cast<PartBody>(body);
  if (part && part->stream()->Fresh(part->part())) {
    return std::make_shared<PartStream>(part->stream(), part->part(),
                                        std::move(boundary));
  }
  return std::make_shared<PartStream>(Buffered(body), std::move(boundary),
                                      depth);
}

MultipartReader::MultipartReader(std::shared_ptr<PartStream> stream,
                                 bool digest)
    : stream_(std::move(stream)), digest_(digest) {}

commerr::Result<RawEntity> MultipartReader::NextPart() {
  auto header = stream_->Next();
  if (!header) return commerr::Fail(header.error());
  RawEntity part(std::move(header->header),
                 std::make_shared<PartBody>(stream_, stream_->part()),
                 stream_->depth(), header->ended);
  part.in_digest_ = digest_;
  return part;
}

}  // namespace vorn::rawmessage
