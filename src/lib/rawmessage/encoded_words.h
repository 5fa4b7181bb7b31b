// Decoding of RFC 2047 encoded words in header values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "lib/commerr/error.h"

namespace vorn::rawmessage {

// `value` with its encoded words decoded to UTF-8. Words in UTF-8,
// US-ASCII and ISO-8859-1 are decoded and the white space between two
// adjacent encoded words is dropped; a malformed word stays as written.
// A word in any other charset gives back `value` unchanged with an error.
std::pair<std::string, commerr::Error> DecodeEncodedWords(
    std::string_view value);

}  // namespace vorn::rawmessage
