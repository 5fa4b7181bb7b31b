// Folder names to and from IMAP's modified UTF-7.
#pragma once

#include <string>
#include <string_view>

namespace vorn::helpers {

// The name in modified UTF-7; empty if it cannot be encoded.
std::string ToImap4Utf7(std::string_view name);
// The name decoded from modified UTF-7; empty if it is not valid.
std::string FromImap4Utf7(std::string_view name);

}  // namespace vorn::helpers
