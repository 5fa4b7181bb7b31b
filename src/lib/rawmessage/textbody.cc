/*
 * Builds a chain of readers over an entity's body: a transfer decoder where the encoding calls for
 * one, then a charset converter that yields UTF-8. Both names are resolved while the chain is
 * built, so an unknown one is reported at once, while faults in the data surface from later reads.
 * CharsetReader itself adds no errors to those reads.
 */
#include "lib/rawmessage/textbody.h"

#include <fmt/format.h>

#include <string>

#include "lib/commerr/commerr.h"
#include "lib/helpers/charset/charset.h"
#include "lib/rawmessage/text.h"
#include "lib/rawmessage/transfer.h"

namespace vorn::rawmessage {
namespace {

// Converts its source to UTF-8 through 4096-byte reads.
class CharsetReader final : public ChunkDecoder {
 public:
  CharsetReader(std::shared_ptr<Reader> source, charset::Decoder decoder)
      : ChunkDecoder(Buffered(std::move(source))), decoder_(std::move(decoder)) {}

 protected:
  // One decoder instance serves the whole body, because a multi-byte character may be cut between
  // two chunks; `false` marks that more input may follow.
  commerr::Error Feed(std::string_view in, std::string& out) override {
    decoder_.Decode(in, false, out);
    return {};
  }
  commerr::Error Finish(std::string& out) override {
    decoder_.Decode("", true, out);
    return {};
  }

 private:
  charset::Decoder decoder_;
};

}  // namespace

std::pair<std::shared_ptr<Reader>, commerr::Error> TextBodyReader(
    std::string_view encoding, std::string_view charset,
    std::shared_ptr<Reader> body) {
  std::shared_ptr<Reader> decoded;
  const std::string enc = AsciiLowerString(encoding);
  if (enc == "7bit" || enc == "8bit" || enc == "binary" || enc.empty()) {
    // The pointer is copied here and in the branches below, not moved, because the charset
    // failures further down still return `body`.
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
