// Line ends made CR LF.
#pragma once

#include <string>
#include <string_view>

namespace vorn::helpers {

// Every LF that does not follow a CR becomes CR LF. The text is copied
// character by character, so bytes that are not UTF-8 become U+FFFD.
std::string StringCrlf(std::string_view text);

}  // namespace vorn::helpers
