/*
 * Walks FETCH item text in place. ItemValue reads a name with its optional section and partial,
 * then has SkipValue step over the value, so words inside a list, string or literal are not taken
 * for items. FindUid rests on that walk, while LeadingUid looks only at the start of the text and
 * NamesUid scans a client's request word by word. The helpers pass byte offsets into the caller's
 * text, with npos for malformed input; a UID of 0 means none.
 */
#include "mailengine/imap/session/fetch_text.h"

#include <charconv>

#include "lib/helpers/uc/uc.h"

namespace vorn::imap::session {
namespace {

constexpr size_t npos = std::string_view::npos;

bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '_';
}

// The whole of `text` as a decimal number; 0 when it is not one.
uint64_t Number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and trailing bytes count as no number too, so "7)" gives 0, not 7.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Past the quoted string that opens at `at`; npos when it is not closed.
size_t SkipQuoted(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // The byte after a backslash is skipped, so an escaped quote does not close the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// Past the literal "{n}" CR LF and n bytes that opens at `at`; `at` itself
// when no literal opens there.
size_t SkipLiteral(std::string_view text, size_t at) {
  size_t close = text.find('}', at);
  if (close == npos || text.substr(close + 1, 2) != "\r\n") return at;
  std::string_view digits = text.substr(at + 1, close - at - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != npos)
    return at;
  uint64_t size = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // All digits but too large for 64 bits: no text can hold such a literal, so it is malformed
  // rather than an ordinary brace.
  if (ec != std::errc()) return npos;
  // Past "}", CR and LF, which the check above found in place, so the subtraction below cannot
  // wrap. For "{11}" at 0, close is 3 and the body starts at 6.
  size_t body = close + 3;
  if (size > text.size() - body) return npos;
  return body + size;
}

// Past the value that begins at `at`: a parenthesised list, a quoted
// string, a literal or an atom; npos when it is not well formed.
size_t SkipValue(std::string_view text, size_t at) {
  if (at >= text.size()) return npos;
  if (text[at] == '"') return SkipQuoted(text, at);
  if (text[at] == '{') {
    size_t end = SkipLiteral(text, at);
    if (end != at) return end;
  }
  if (text[at] != '(') {
    size_t end = text.find(' ', at);
    return end == npos ? text.size() : end;
  }
  int depth = 0;
  for (size_t i = at; i < text.size();) {
    switch (text[i]) {
      case '(':
        ++depth;
        ++i;
        break;
      case ')':
        ++i;
        if (--depth == 0) return i;
        break;
      case '"':
        // Strings and literals are passed whole, so a parenthesis inside them does not change the
        // depth.
        i = SkipQuoted(text, i);
        if (i == npos) return npos;
        break;
      case '{': {
        size_t end = SkipLiteral(text, i);
        if (end == npos) return npos;
        // A brace that opens no literal is one plain byte of the list.
        i = end == i ? i + 1 : end;
        break;
      }
      default:
        ++i;
    }
  }
  return npos;
}

}  // namespace

bool NamesUid(std::string_view items) {
  for (size_t i = 0; i < items.size();) {
    if (items[i] == '[') {
      size_t close = items.find(']', i);
      if (close == npos) return false;
      i = close + 1;
      continue;
    }
    // A hyphen ends a word, so "X-UID" counts as UID, while "UIDS" is one longer word and does
    // not.
    if (!IsWordChar(items[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < items.size() && IsWordChar(items[end])) ++end;
    if (uc::EqualFoldAscii(items.substr(i, end - i), "uid")) return true;
    i = end;
  }
  return false;
}

uint64_t LeadingUid(std::string_view text, size_t* len) {
  if (!text.starts_with("UID ")) return 0;
  size_t end = text.find(' ', 4);
  // For "UID 12 FLAGS ()" the blank is at 6, the number is "12" and len becomes 7. With two blanks
  // after UID the number is empty, which gives 0.
  uint64_t uid = Number(text.substr(4, end == npos ? npos : end - 4));
  if (uid == 0) return 0;
  *len = end == npos ? text.size() : end + 1;
  return uid;
}

std::optional<std::string_view> ItemValue(std::string_view text,
                                          std::string_view name) {
  for (size_t i = 0; i < text.size();) {
    size_t item = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '[') ++i;
    size_t item_end = i;
    if (i < text.size() && text[i] == '[') {
      i = text.find(']', i);
      if (i == npos) return std::nullopt;
      ++i;
      if (i < text.size() && text[i] == '<') {
        i = text.find('>', i);
        if (i == npos) return std::nullopt;
        ++i;
      }
    }
    if (i >= text.size() || text[i] != ' ') return std::nullopt;
    size_t value = ++i;
    i = SkipValue(text, value);
    if (i == npos) return std::nullopt;
    // The name is compared without its section and in exact case, so "BODY" also finds "BODY[]".
    if (text.substr(item, item_end - item) == name)
      return text.substr(value, i - value);
    // Steps over the blank between items; any other byte right after a value makes the text
    // malformed.
    if (i < text.size() && text[i++] != ' ') return std::nullopt;
  }
  return std::nullopt;
}

uint64_t FindUid(std::string_view text) {
  auto value = ItemValue(text, "UID");
  return value ? Number(*value) : 0;
}

}  // namespace vorn::imap::session
