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
class headerEndReader final : public Reader {
 public:
  explicit headerEndReader(std::shared_ptr<Reader> source)
      : source_(std::move(source)) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override;

  // Whether the source ended without an empty line and this reader began
  // to give the header's end.
  bool Supplied() const { return supplied_; }

 private:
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
};

}  // namespace vorn::rawmessage
