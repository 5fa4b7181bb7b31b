/*
 * Converts between UTF-8 bytes and code points without ever reporting an error. DecodeRune reads
 * one code point and says how many bytes it used; ToRunes repeats it until the text is used up,
 * and the size of at least 1 guarantees that this ends. AppendRune is the inverse step, which
 * FromRunes applies to each value.
 */
#include "lib/helpers/uc/utf8.h"

namespace vorn::uc {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx.
bool Cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  // Reads the first byte unconditionally, so the caller must rule out empty text.
  unsigned char c = s[0];
  if (c < 0x80) return {c, 1};
  constexpr Rune kBad{kReplacementChar, 1};
  // C0 and C1 are left out because they could only start overlong forms. For "я" (D1 8F), 0x11 <<
  // 6 | 0x0F gives 0x44F.
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !Cont(s[1])) return kBad;
    return {static_cast<char32_t>((c & 0x1F) << 6 | (s[1] & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range excludes overlong forms and surrogates.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (n < 3 || s[1] < lo || s[1] > hi || !Cont(s[2])) return kBad;
    return {static_cast<char32_t>((c & 0x0F) << 12 | (s[1] & 0x3F) << 6 |
                                  (s[2] & 0x3F)),
            3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 a second byte below 0x90 would be overlong; after F4 one above 0x8F would pass
    // U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (n < 4 || s[1] < lo || s[1] > hi || !Cont(s[2]) || !Cont(s[3])) {
      return kBad;
    }
    return {static_cast<char32_t>((c & 0x07) << 18 | (s[1] & 0x3F) << 12 |
                                  (s[2] & 0x3F) << 6 | (s[3] & 0x3F)),
            4};
  }
  // Stray continuation bytes, C0, C1 and F5 to FF end up here.
  return kBad;
}

void AppendRune(std::string& out, char32_t r) {
  // Replacing first means that the length branches below see only encodable values.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | r >> 6));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out.push_back(static_cast<char>(0xE0 | r >> 12));
    out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | r >> 18));
    out.push_back(static_cast<char>(0x80 | (r >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::u32string ToRunes(std::string_view text) {
  std::u32string out;
  // Each rune uses at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  while (!text.empty()) {
    Rune r = DecodeRune(text);
    out.push_back(r.value);
    text.remove_prefix(r.size);
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

}  // namespace vorn::uc
