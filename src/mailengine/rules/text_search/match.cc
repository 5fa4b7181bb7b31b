/*
 * Splits phrase and text into lower-cased words and walks the text once, with `k` counting the
 * phrase words matched so far in a row.
 */
#include "mailengine/rules/text_search/match.h"

#include <string>
#include <vector>

#include "lib/helpers/uc/uc.h"
#include "lib/helpers/uc/words.h"

namespace vorn::text_search {

namespace {

// Only the phrase keeps its stars; splitting the text drops them, so "ab*c" there becomes "ab" and
// "c".
bool isPhraseSep(char32_t c) { return c != U'*' && uc::SepIsNotAlphaNum(c); }

std::string_view trimStars(std::string_view s, bool front, bool back) {
  while (front && !s.empty() && s.front() == '*') s.remove_prefix(1);
  while (back && !s.empty() && s.back() == '*') s.remove_suffix(1);
  return s;
}

}  // namespace

bool wordMatch(std::string_view pattern, std::string_view word) {
  const bool front = pattern.starts_with('*');
  const bool back = pattern.ends_with('*');
  if (front && back) {
    // For "*" or "**" nothing is left after trimming, and an empty string is found in any word.
    return word.find(trimStars(pattern, true, true)) != std::string_view::npos;
  }
  if (front) return word.ends_with(trimStars(pattern, true, false));
  if (back) return word.starts_with(trimStars(pattern, false, true));
  return word == pattern;
}

bool Match(std::string_view text, std::string_view phrase) {
  const std::vector<std::string> patterns =
      uc::Words(uc::ToLower(phrase), isPhraseSep);
  // Guards patterns[0] in the loop below.
  if (patterns.empty()) return false;
  const std::vector<std::string> words =
      uc::Words(uc::ToLower(text), uc::SepIsNotAlphaNum);
  size_t k = 0;
  for (const std::string& word : words) {
    if (wordMatch(patterns[k], word)) {
      if (++k == patterns.size()) return true;
    } else {
      k = 0;
    }
  }
  return false;
}

}  // namespace vorn::text_search
