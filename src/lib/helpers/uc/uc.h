// Unicode text operations over UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vorn::uc {

// Full Unicode lower-casing; invalid UTF-8 becomes U+FFFD.
std::string ToLower(std::string_view text);
// Full Unicode upper-casing; invalid UTF-8 becomes U+FFFD.
std::string ToUpper(std::string_view text);

// Whether `c` has the Unicode White_Space property.
bool IsSpace(char32_t c);
// Whether `c` is a decimal digit of any script.
bool IsDigit(char32_t c);
// Whether `c` is a control character (general category Cc).
bool IsControl(char32_t c);
// `text` without white space at either end.
std::string_view TrimSpace(std::string_view text);

// Equality without regard to the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace vorn::uc
