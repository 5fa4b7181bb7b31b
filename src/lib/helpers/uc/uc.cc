/*
 * Changes case, classifies characters and trims UTF-8 text, with ICU supplying the Unicode data.
 * The case functions first scan for bytes of 0x80 and above: pure ASCII is converted by arithmetic
 * on a copy, and only other text goes through a UTF-16 icu::UnicodeString. Trimming decodes whole
 * code points with DecodeRune, so a malformed byte counts as U+FFFD and stops it.
 */
#include "lib/helpers/uc/uc.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "lib/helpers/uc/utf8.h"

namespace vorn::uc {
namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string ToLower(std::string_view text) {
  if (IsAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  // The root locale keeps language rules out; under a Turkish locale "I" would become a dotless i.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ToUpper(std::string_view text) {
  if (IsAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool IsSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool IsDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }

bool IsControl(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR;
}

// The result is a view into the caller's bytes and must not outlive them.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    if (!IsSpace(r.value)) break;
    text.remove_prefix(r.size);
  }
  // Step back to the lead byte of the last code point.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    // Three steps suffice because a UTF-8 sequence has at most three continuation bytes; for
    // U+3000 (E3 80 80) two steps reach E3.
    for (int k = 0; k < 3 && start > 0 &&
                    (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++k) {
      --start;
    }
    Rune r = DecodeRune(text.substr(start));
    // If the decoded rune ends before the text does, the last byte is malformed and stays.
    if (start + r.size != text.size() || !IsSpace(r.value)) break;
    text.remove_suffix(r.size);
  }
  return text;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace vorn::uc
