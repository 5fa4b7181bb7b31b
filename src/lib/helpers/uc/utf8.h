// UTF-8 code points, decoded the forgiving way: a byte that does not begin
// a valid sequence counts as U+FFFD and uses up one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::uc {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;
  size_t size;  // bytes used, at least 1
};

// The first code point of a non-empty `text`.
Rune DecodeRune(std::string_view text);

// Appends `r` in UTF-8; a surrogate or a value above U+10FFFF becomes
// U+FFFD.
void AppendRune(std::string& out, char32_t r);

std::u32string ToRunes(std::string_view text);
std::string FromRunes(std::u32string_view runes);

}  // namespace vorn::uc
