// What a line is to the header it may belong to, judged from its first
// bytes. A header ends at its empty line, or before its first line that is
// neither a field nor the continuation of one: such a line begins the body.
#pragma once

#include <cstddef>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

class FieldLine {
 public:
  enum class Kind {
    kOpen,          // more bytes are needed
    kField,         // a name, blanks, then a colon
    kContinuation,  // a blank first
    kEmpty,         // the empty line that ends a header
    kOther,         // anything else, which a header cannot hold
  };

  // A field's name, and the blanks RFC 5322 lets follow it, come with its
  // colon within the first bytes of the line as long as its longest line.
  static constexpr size_t kNameLook = 998;

  // Judges the next bytes of the line, from its first on, and answers how
  // many it took: it stops at the byte that settles the kind.
  size_t Take(std::string_view bytes);
  // The data ends within the line: one still open is no field.
  void End() {
    if (kind_ == Kind::kOpen) kind_ = Kind::kOther;
  }
  Kind kind() const { return kind_; }

 private:
  enum class at { kStart, kCr, kName, kBlanks };

  Kind kind_ = Kind::kOpen;
  at at_ = at::kStart;
  size_t seen_ = 0;  // bytes before the colon
};

// Whether a message's first line, of `kind`, is the "From " line that an
// mbox puts before each message's header: "From ", blanks and the envelope
// sender. It is none of the header's fields, yet it does not end the
// header. "From" and blanks alone name no sender, and are the start of a
// field's name where more bytes follow: such a line is no mbox line, and
// ends the header as any line of no field does. Only `line`'s first bytes,
// as many as settled its kind, are needed.
bool IsMboxFromLine(std::string_view line, FieldLine::Kind kind);

// The kind of the line that `source` stands at the start of, taken from as
// many bytes as it needs, which stay unread. commerr::ErrEOF when no byte
// is left.
commerr::Result<FieldLine::Kind> PeekLineKind(BufReader& source);

}  // namespace vorn::rawmessage
