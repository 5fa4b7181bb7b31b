#include "lib/rawmessage/textbody.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/helpers/charset/charset.h"
#include "lib/rawmessage/text.h"
#include "lib/rawmessage/transfer.h"

namespace vorn::rawmessage {
namespace {

// Converts its source to UTF-8 through 4096-byte reads.
class CharsetReader final : public Reader {
 public:
  CharsetReader(std::shared_ptr<Reader> source, charset::Decoder decoder)
      : source_(Buffered(std::move(source))), decoder_(std::move(decoder)) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return 0;
    while (pos_ == out_.size()) {
      if (err_) return commerr::Fail(err_);
      out_.clear();
      pos_ = 0;
      char chunk[4096];
      auto n = source_->Read(chunk);
      if (n) {
        decoder_.Decode(std::string_view(chunk, *n), false, out_);
      } else if (commerr::Is(n.error(), commerr::ErrEOF) && !done_) {
        decoder_.Decode("", true, out_);
        done_ = true;
      } else {
        err_ = n.error();
      }
    }
    const size_t n = std::min(buffer.size(), out_.size() - pos_);
    std::memcpy(buffer.data(), out_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<Reader> source_;
  charset::Decoder decoder_;
  std::string out_;
  size_t pos_ = 0;
  bool done_ = false;  // the end of the source has been converted
  commerr::Error err_;
};

}  // namespace

std::pair<std::shared_ptr<Reader>, commerr::Error> TextBodyReader(
    std::string_view encoding, std::string_view charset,
    std::shared_ptr<Reader> body) {
  std::shared_ptr<Reader> decoded;
  const std::string enc = AsciiLowerString(encoding);
  if (enc == "7bit" || enc == "8bit" || enc == "binary" || enc.empty()) {
    decoded = body;
  } else if (enc == "base64") {
    decoded = NewBase64Reader(body);
  } else if (enc == "quoted-printable") {
    decoded = NewQuotedPrintableReader(body);
  } else {
    return {body, commerr::New(fmt::format("unhandled encoding {:?}",
                                           std::string(encoding)))};
  }
  auto decoder = charset::Decoder::New(AsciiLowerString(charset));
  if (!decoder) {
    const std::string name = fmt::format("{:?}", std::string(charset));
    if (commerr::Is(decoder.error(), charset::ErrUnsupportedCharset)) {
      return {body, commerr::New(
                        fmt::format("charset {}: unsupported charset", name))};
    }
    return {body, commerr::New(fmt::format("charset {}: {}", name,
                                           decoder.error().Text()))};
  }
  return {
      std::make_shared<CharsetReader>(std::move(decoded), std::move(*decoder)),
      {}};
}

}  // namespace vorn::rawmessage
