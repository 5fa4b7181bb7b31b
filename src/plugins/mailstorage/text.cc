/*
 * Splits and trims strings with plain searches.
 */
#include "plugins/mailstorage/text.h"

namespace vorn::mailstorage {

// Splitting "a,,b" at "," gives "a", "" and "b"; an empty text gives one empty piece.
std::vector<std::string> SplitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string_view::npos;
       start = at + sep.size()) {
    pieces.emplace_back(text.substr(start, at - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::string_view TrimChars(std::string_view text, std::string_view cutset) {
  size_t first = text.find_first_not_of(cutset);
  // Nothing is left to keep, and substr would throw on this position.
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(cutset);
  return text.substr(first, last - first + 1);
}

}  // namespace vorn::mailstorage
