// Streaming decoders of the base64 and quoted-printable transfer
// encodings (RFC 2045).
#pragma once

#include <memory>

#include "lib/rawmessage/stream.h"

namespace vorn::rawmessage {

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
