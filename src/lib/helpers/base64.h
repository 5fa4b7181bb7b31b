// Base64 of RFC 4648 with padding, in its standard alphabet (message
// bodies, encoded words, DKIM keys) and its URL-safe one ("-" and "_" for
// "+" and "/"), which some clients use for their SASL credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::helpers {

enum class Base64Alphabet { kStandard, kURLSafe };

}  // namespace vorn::helpers

namespace vorn::helpers::internal {

std::string Base64Encode(std::string_view data,
                         Base64Alphabet alphabet = Base64Alphabet::kStandard);

// Decodes padded base64, skipping CR and LF; nullopt for anything else
// outside the alphabet, a wrong length or misplaced padding.
std::optional<std::string> Base64Decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::kStandard);

}  // namespace vorn::helpers::internal

namespace vorn::helpers {

using internal::Base64Decode;
using internal::Base64Encode;

// The alphabet a SASL response is written in: URL-safe when the text holds
// "-" or "_", else standard. A text mixing both alphabets then fails to
// decode.
Base64Alphabet Base64AlphabetOf(std::string_view text);

}  // namespace vorn::helpers
