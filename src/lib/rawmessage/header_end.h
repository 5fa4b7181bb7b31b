// The empty line that a message of header fields alone lacks.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/rawmessage/field_line.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// Gives its source's bytes unchanged, then, when they ended within the
// header, what ends a header at that point. A message may be header fields
// alone, without the empty line before a body (RFC 5322 allows it), and the
// parse of a header wants that line; the entity read through this reader
// then has an empty body.
//
// The header ends where Header::Read ends it at the start of a message: at
// its empty line, or before its first line that is neither a field nor the
// continuation of one (a first line of no field makes the message a body
// alone), an mbox "From " line first excepted. Data whose
// header ended so gets nothing added, and neither does data that gives no
// bytes (an empty message).
class headerEndReader final : public Reader {
 public:
  explicit headerEndReader(std::shared_ptr<Reader> source)
      : source_(std::move(source)) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override;

  // Whether the source ended within the header and this reader began to
  // give the header's end.
  bool Supplied() const { return supplied_; }
  // Whether what it gave began with the line break of a last line that
  // lacked one.
  bool SuppliedLineBreak() const { return supplied_ && !ended_at_start_; }

 private:
  // Follows the lines of `data` up to the one that ends the header.
  void Scan(std::string_view data);

  std::shared_ptr<Reader> source_;
  FieldLine line_;            // the line being judged
  bool judged_ = false;       // it is a line of the header: skip to its end
  bool at_start_ = true;      // no byte of the current line has come
  bool any_field_ = false;    // a field has begun
  bool header_over_ = false;  // the line that ends the header has come
  bool any_ = false;          // the source gave a byte
  bool first_line_ = true;    // the line is the message's first
  // The bytes of the first line that settled its kind, which tell an mbox
  // "From " line.
  std::string first_;
  bool supplied_ = false;
  bool ended_at_start_ = false;  // the source ended at the start of a line
  std::string_view tail_;        // what is left to give of the header's end
};

}  // namespace vorn::rawmessage
