// RFC 2047 encoded words in header texts.
#pragma once

#include <string>
#include <string_view>

namespace vorn::helpers {

// `text` as it would stand as the display name of an address, without the
// address: empty for an empty text; a quoted string (with backslash escapes)
// when it has only printable ASCII, spaces and tabs; otherwise UTF-8 encoded
// words of at most 75 characters each, B-encoded when the text holds one of
// "#$%&'(),.:;<>@[]^`{|}~ or a double quote, else Q-encoded.
std::string EncodeRFC2047(std::string_view text);

// `text` with its encoded words decoded (white space between two of them
// dropped). Words in UTF-8, US-ASCII and ISO-8859-1 are decoded; a word
// whose B or Q text does not decode stays as it is. A word in any other
// charset, or a result that is empty, gives back `text` unchanged.
std::string DecodeRFC2047(std::string_view text);

}  // namespace vorn::helpers
