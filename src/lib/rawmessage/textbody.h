// Decoding an entity's body to UTF-8 text on request.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

// A stream of `body` undone from its transfer encoding ("7bit", "8bit",
// "binary" and "" leave it as it is; "base64", "quoted-printable") and
// converted from `charset` to UTF-8; names are compared without regard to
// case. Decoding happens while the stream is read, and a body that does
// not decode fails then. On an error the answer is `body` itself, undecoded,
// with the error: "unhandled encoding %q", "charset %q: %v" or
// "charset %q: unsupported charset".
std::pair<std::shared_ptr<Reader>, commerr::Error> TextBodyReader(
    std::string_view encoding, std::string_view charset,
    std::shared_ptr<Reader> body);

}  // namespace vorn::rawmessage
