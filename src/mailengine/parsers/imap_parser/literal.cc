/*
 * Finds literal markers in a line and either reports the last one's digits or cuts the complete
 * ones out. Both functions share ScanMarkers, which tracks quoting and reports candidates from
 * left to right through a callback.
 */
#include <functional>

#include "mailengine/parsers/imap_parser/imap_parser.h"

namespace vorn::imap_parser {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Calls `found(start, end, digits)` for every candidate marker outside
// quotes: `end` is the index just past its "}", or 0 when the candidate
// was abandoned.
void ScanMarkers(
    std::string_view line,
    const std::function<void(size_t, size_t, std::string_view)>& found) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"' && i > 0 && line[i - 1] != '\\') {
      quoted = !quoted;
      continue;
    }
    // The shortest marker, "{1}", takes three bytes; the length test also keeps the look at the
    // next byte within the line.
    if (quoted || c != '{' || i + 3 > line.size() || !IsDigit(line[i + 1]))
      continue;
    size_t j = i + 1;
    while (j < line.size() && IsDigit(line[j]) && j + 1 < line.size()) ++j;
    // For "{12}" at index 0, j stops at 3, so the digits are "12" and the end is 4.
    if (line[j] == '}' && j > i + 1) {
      found(i, j + 1, line.substr(i + 1, j - i - 1));
    } else {
      found(i, 0, {});
    }
  }
}

}  // namespace

std::string FindLiteral(std::string_view line) {
  std::string digits;
  ScanMarkers(line, [&](size_t, size_t, std::string_view d) {
    digits = std::string(d);
  });
  return digits;
}

std::string DeleteLiteral(std::string_view line) {
  std::string out;
  size_t copied = 0;
  ScanMarkers(line, [&](size_t start, size_t end, std::string_view) {
    if (end == 0 || start < copied) return;
    out.append(line.substr(copied, start - copied));
    copied = end;
  });
  out.append(line.substr(copied));
  return out;
}

}  // namespace vorn::imap_parser
