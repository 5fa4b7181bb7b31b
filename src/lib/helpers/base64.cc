/*
 * Converts bytes to padded base64 and back. Encoding cuts the input into 6-bit groups that index a
 * 64-character alphabet; decoding uses reverse tables built from the same alphabets at compile
 * time, so the two directions cannot drift apart.
 */
#include "lib/helpers/base64.h"

#include <array>
#include <cstdint>

namespace vorn::helpers::internal {
namespace {

constexpr char kStandard[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLSafe[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bytes outside the alphabet keep -1. That includes "=", which is how Base64Decode rejects
// misplaced padding.
constexpr std::array<int, 256> Values(const char* alphabet) {
  std::array<int, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
  return v;
}

constexpr std::array<int, 256> kStandardValues = Values(kStandard);
constexpr std::array<int, 256> kURLSafeValues = Values(kURLSafe);

}  // namespace

std::string Base64Encode(std::string_view data, Base64Alphabet alphabet) {
  const char* chars =
      alphabet == Base64Alphabet::kURLSafe ? kURLSafe : kStandard;
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = s[i] << 16 | s[i + 1] << 8 | s[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      out.push_back(chars[v >> shift & 0x3F]);
    }
  }
  // One byte left gives two characters and "==", two bytes give three and "=": "M" becomes "TQ==".
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = s[i] << 16 | (rest == 2 ? s[i + 1] << 8 : 0);
    out.push_back(chars[v >> 18 & 0x3F]);
    out.push_back(chars[v >> 12 & 0x3F]);
    out.push_back(rest == 2 ? chars[v >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text,
                                        Base64Alphabet alphabet) {
  const std::array<int, 256>& values =
      alphabet == Base64Alphabet::kURLSafe ? kURLSafeValues : kStandardValues;
  std::string chars;
  chars.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') chars.push_back(c);
  }
  // Counted without the line breaks, so wrapped text passes.
  if (chars.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // Stops at two; a third "=" stays in the data and fails the table lookup.
  while (pad < 2 && pad < chars.size() &&
         chars[chars.size() - 1 - pad] == '=') {
    ++pad;
  }
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < chars.size() - pad; ++i) {
    int v = values[static_cast<unsigned char>(chars[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    // Over four characters the bit count runs 6, 12, 10, 8, so three bytes come out, with 4, 2 and
    // 0 bits kept.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

}  // namespace vorn::helpers::internal

namespace vorn::helpers {

Base64Alphabet Base64AlphabetOf(std::string_view text) {
  return text.find_first_of("-_") == std::string_view::npos
             ? Base64Alphabet::kStandard
             : Base64Alphabet::kURLSafe;
}

}  // namespace vorn::helpers
