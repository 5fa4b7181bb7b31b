/*
 * Finds words as runs of non-separator code points and cuts text by code point index. The text is
 * first decoded to UTF-32, so that an index addresses a character directly, and the pieces cut
 * from it are encoded back to UTF-8. WordsEdges and Words share one scan, which keeps their
 * results in step.
 */
#include "lib/helpers/uc/words.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "lib/helpers/uc/utf8.h"

namespace vorn::uc {
namespace {

std::vector<Edge> EdgesOf(std::u32string_view runes, const SepFunc& sep) {
  std::vector<Edge> edges;
  // -1 means that no word is open; "a bc" opens at 0, closes as {0, 1}, reopens at 2 and is closed
  // after the loop as {2, 4}.
  int64_t start = -1;
  for (size_t i = 0; i < runes.size(); ++i) {
    bool is_sep = sep(runes[i]);
    if (!is_sep && start < 0) start = static_cast<int64_t>(i);
    if (is_sep && start >= 0) {
      edges.emplace_back(start, static_cast<int64_t>(i));
      start = -1;
    }
  }
  if (start >= 0) edges.emplace_back(start, static_cast<int64_t>(runes.size()));
  return edges;
}

}  // namespace

std::vector<Edge> WordsEdges(std::string_view text, const SepFunc& sep) {
  return EdgesOf(ToRunes(text), sep);
}

// The text is converted once and every word cut from that one copy.
std::vector<std::string> Words(std::string_view text, const SepFunc& sep) {
  std::u32string runes = ToRunes(text);
  std::vector<std::string> words;
  for (const auto& [start, end] : EdgesOf(runes, sep)) {
    words.push_back(
        FromRunes(std::u32string_view(runes).substr(start, end - start)));
  }
  return words;
}

std::string SubstringByEdges(std::string_view text, Edge edge) {
  std::u32string runes = ToRunes(text);
  auto len = static_cast<int64_t>(runes.size());
  if (len == 0) return {};
  auto [start, end] = edge;
  // Both limits are applied before the ordering: {7, -1} on 10 characters becomes {7, 10}, whereas
  // sorting first would put -1 in the start's place.
  if (end < 0 || end > len) end = len;
  if (start < 0 || start > len) start = 0;
  auto [from, to] = std::minmax(start, end);
  return FromRunes(std::u32string_view(runes).substr(from, to - from));
}

bool SepIsNotAlphaNum(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  return !u_isalpha(cp) && !u_isdigit(cp);
}

}  // namespace vorn::uc
