// Unicode text operations over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vorn::uc {

// Full Unicode lower-casing; invalid UTF-8 becomes U+FFFD.
std::string ToLower(std::string_view text);

}  // namespace vorn::uc
