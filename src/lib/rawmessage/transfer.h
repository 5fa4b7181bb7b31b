// Streaming decoders of the base64 and quoted-printable transfer
// encodings (RFC 2045).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// A reader that decodes its source chunk by chunk: Feed turns one chunk
// into output bytes and Finish checks the end of the data. Output decoded
// before a failure is delivered first; the failure comes with the read
// after it.
class ChunkDecoder : public Reader {
 public:
  explicit ChunkDecoder(std::shared_ptr<Reader> source)
      : source_(std::move(source)) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override;

 protected:
  virtual commerr::Error Feed(std::string_view in, std::string& out) = 0;
  virtual commerr::Error Finish(std::string& out) = 0;

 private:
  std::shared_ptr<Reader> source_;
  std::string out_;
  size_t pos_ = 0;
  bool done_ = false;
  commerr::Error err_;
};

// Standard base64 with "=" padding at the end; CR and LF are skipped, any
// other character outside the alphabet is a read error, and so is data
// that ends in the middle of a group.
std::shared_ptr<Reader> NewBase64Reader(std::shared_ptr<Reader> source);

// Quoted-printable: "=XX" escapes (either case), soft line breaks ("=" at
// the end of a line, blanks allowed after it) removed, blanks at the end
// of a line dropped, line breaks kept as written. An "=" that starts
// neither is a read error.
std::shared_ptr<Reader> NewQuotedPrintableReader(
    std::shared_ptr<Reader> source);

}  // namespace vorn::rawmessage
