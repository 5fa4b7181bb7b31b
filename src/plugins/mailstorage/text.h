// Small text helpers of the facade.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::mailstorage {

// `text` split at every occurrence of the non-empty `sep`; n separators give
// n+1 pieces, empty ones included.
std::vector<std::string> SplitAll(std::string_view text, std::string_view sep);

// `text` without the characters of `cutset` at either end.
std::string_view TrimChars(std::string_view text, std::string_view cutset);

}  // namespace vorn::mailstorage
