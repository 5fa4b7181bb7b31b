// Standard base64 (RFC 4648, with padding), for message bodies, encoded
// words, SMTP authentication and DKIM keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::helpers::internal {

std::string Base64Encode(std::string_view data);

// Decodes padded base64, skipping CR and LF; nullopt for anything else
// outside the alphabet, a wrong length or misplaced padding.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace vorn::helpers::internal

namespace vorn::helpers {

using internal::Base64Decode;
using internal::Base64Encode;

}  // namespace vorn::helpers
