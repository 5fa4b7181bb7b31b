// Splitting text into words at separator characters. Positions are code
// point indexes; text that is not valid UTF-8 counts each bad byte as one
// U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::uc {

// [start, end) in code points.
using Edge = std::pair<int64_t, int64_t>;
using SepFunc = std::function<bool(char32_t)>;

// The maximal runs of characters for which `sep` answers false, in order.
std::vector<Edge> WordsEdges(std::string_view text, const SepFunc& sep);

// The words of WordsEdges, in order.
std::vector<std::string> Words(std::string_view text, const SepFunc& sep);

// The characters between the two indexes of `edge`, taken in either order;
// an end below 0 or past the text means its length, a start below 0 or
// past the text means 0.
std::string SubstringByEdges(std::string_view text, Edge edge);

// True for every character that is neither a Unicode letter nor a Unicode
// decimal digit.
bool SepIsNotAlphaNum(char32_t c);

}  // namespace vorn::uc
