/*
 * Cuts a text into the tokens of program source in one pass from left to right. ByteTokens looks
 * at what starts at the current position, skips separators and comments, and otherwise moves past
 * one token with the scanner for its kind; the number and literal scanners take a start position
 * and return the one just past the token. The token is the unchanged slice between the two
 * positions, so its case and quotes are kept.
 */
#include <unicode/uchar.h>

#include "lib/helpers/uc/utf8.h"
#include "mailengine/parsers/parser_tools/parser_tools.h"

namespace vorn::parser_tools {
namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetterAt(std::string_view s, size_t i, size_t* size) {
  uc::Rune r = uc::DecodeRune(s.substr(i));
  *size = r.size;
  if (r.value == '_') return true;
  if (r.value < 0x80) {
    return (r.value >= 'a' && r.value <= 'z') ||
           (r.value >= 'A' && r.value <= 'Z');
  }
  return r.value != uc::kReplacementChar &&
         u_isalpha(static_cast<UChar32>(r.value));
}

// Non-ASCII digits may continue an identifier but never start a number: ByteTokens tests for ASCII
// digits there, so such a digit standing alone becomes a token of its own.
bool IsIdentRuneAt(std::string_view s, size_t i, size_t* size) {
  if (IsLetterAt(s, i, size)) return true;
  uc::Rune r = uc::DecodeRune(s.substr(i));
  *size = r.size;
  return r.value < 0x80 ? IsDigit(static_cast<char>(r.value))
                        : u_isdigit(static_cast<UChar32>(r.value));
}

// The end of the number that begins at `i` (a digit, or a "." before one).
size_t ScanNumber(std::string_view s, size_t i) {
  auto digits = [&](size_t j, bool hex) {
    while (j < s.size() &&
           (s[j] == '_' || (hex ? IsHexDigit(s[j]) : IsDigit(s[j]))))
      ++j;
    return j;
  };
  bool hex = false;
  if (s[i] == '0' && i + 1 < s.size()) {
    // Setting bit 0x20 folds an ASCII capital to lower case, so "0X1F" and "0x1F" take the same
    // path.
    char p = static_cast<char>(s[i + 1] | 0x20);
    if (p == 'x') {
      hex = true;
      i += 2;
    } else if (p == 'b' || p == 'o') {
      i += 2;
    }
  }
  i = digits(i, hex);
  // The digits after the point are optional, so "1." is one token; for ".5" the call above moves
  // nothing and the number starts here.
  if (i < s.size() && s[i] == '.') i = digits(i + 1, hex);
  if (i < s.size()) {
    char e = static_cast<char>(s[i] | 0x20);
    if ((!hex && e == 'e') || (hex && e == 'p')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      // An exponent belongs to the number only when a digit follows it; "3e+" therefore gives "3",
      // "e" and "+".
      if (j < s.size() && IsDigit(s[j])) i = digits(j, false);
    }
  }
  return i;
}

// The end of the literal that opens with s[i]; an unterminated one ends at
// the line end or the end of the text.
size_t ScanLiteral(std::string_view s, size_t i) {
  char quote = s[i++];
  while (i < s.size()) {
    char c = s[i];
    if (c == quote) return i + 1;
    if (quote != '`' && c == '\n') return i;
    // Steps over the escaped character as well, so the inner quote of "a\"b" does not close the
    // literal. Backquoted text knows no escapes and may span lines.
    if (quote != '`' && c == '\\' && i + 1 < s.size()) ++i;
    ++i;
  }
  return i;
}

}  // namespace

std::vector<std::string> ByteTokens(std::string_view s) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsSeparator(c)) {
      ++i;
      continue;
    }
    // Both comment checks must come before the token branches, or the slashes would come out as
    // tokens.
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
      continue;
    }
    size_t start = i;
    size_t size = 0;
    if (IsLetterAt(s, i, &size)) {
      i += size;
      while (i < s.size() && IsIdentRuneAt(s, i, &size)) i += size;
    } else if (IsDigit(c) ||
               (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      i = ScanNumber(s, i);
    } else if (c == '\'' || c == '"' || c == '`') {
      i = ScanLiteral(s, i);
    } else {
      i += uc::DecodeRune(s.substr(i)).size;
    }
    tokens.emplace_back(s.substr(start, i - start));
  }
  return tokens;
}

}  // namespace vorn::parser_tools
