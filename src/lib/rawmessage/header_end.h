// The empty line that a message of header fields alone lacks.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// Gives its source's bytes unchanged, then, when they held no empty line
// at all, what ends a header at that point. A message may be header fields
// alone, without the empty line before a body (RFC 5322 allows it), and the
// parse of a header wants that line; the entity read through this reader
// then has an empty body. A source with an empty line gets nothing added,
// and so does one that gives no bytes (an empty message).
//
// A whole message may also have no header field at all: lines of text
// alone. Its first line tells: when that is neither a field (a name, then
// a colon, within RFC 5322's longest line) nor the empty line of an empty
// header, the message is a body alone, and nothing is added to it either.
class headerEndReader final : public Reader {
 public:
  // What the source holds: the header fields of a part, or a whole message,
  // whose first line is looked at.
  enum class Holds { kFields, kMessage };

  // The bytes of a first line that tell whether it is a header field: a
  // field's name and colon come within them.
  static constexpr size_t kFirstLineLook = 998;

  explicit headerEndReader(std::shared_ptr<Reader> source,
                           Holds holds = Holds::kFields)
      : source_(std::move(source)),
        first_(holds == Holds::kFields ? firstLine::kHeader
                                       : firstLine::kOpen) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override;

  // Whether the source ended without an empty line and this reader began
  // to give the header's end.
  bool Supplied() const { return supplied_; }
  // Whether the bytes given so far leave it open whether the message
  // begins with a header: fewer than kFirstLineLook of an undecided first
  // line, with more to come.
  bool FirstLineOpen() const { return first_ == firstLine::kOpen; }
  // Whether the message is a body alone, as far as its first line is known.
  bool BodyAlone() const { return first_ == firstLine::kBody; }

 private:
  // What the first line makes of a message.
  enum class firstLine {
    kOpen,    // not known yet
    kHeader,  // a header field or an empty line: the message has a header
    kBody,    // anything else: the message is a body alone
  };

  // Follows the first line of `data` until it tells what the message is.
  void JudgeFirstLine(std::string_view data);

  // Where the bytes given so far leave the line they are in.
  enum class lineState {
    kStart,  // at a line's start (or no byte yet)
    kCr,     // the line so far is one CR
    kText,   // the line holds something else
    kEmpty,  // an empty line has passed: nothing is added
  };

  // Follows the lines of `data` up to the first empty one.
  void Scan(std::string_view data);

  std::shared_ptr<Reader> source_;
  lineState line_ = lineState::kStart;
  bool any_ = false;  // the source gave a byte
  bool supplied_ = false;
  std::string_view tail_;  // what is left to give of the header's end
  firstLine first_;
  size_t first_seen_ = 0;  // bytes of the first line judged so far
  bool first_cr_ = false;  // the first line began with a CR
};

}  // namespace vorn::rawmessage
