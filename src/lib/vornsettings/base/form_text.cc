#include "lib/vornsettings/base/form_text.h"

#include <fmt/core.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "lib/helpers/uc/uc.h"

namespace vorn::vornsettings::base {
namespace {

bool IsAsciiDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// The line trimmed and without any space character inside.
std::string Squeeze(std::string_view line) {
  std::string out(TrimSpace(line));
  std::erase(out, ' ');
  return out;
}

// `text` quoted in an error: the text of a number may be a whole post, so a
// long one is cut, at a character's start, and its length said.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 64;
  if (text.size() <= kShown) return fmt::format("\"{}\"", text);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return fmt::format("\"{}...\" ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

std::string_view TrimSpace(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

commerr::Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (!IsAsciiDigits(digits)) {
    return commerr::Fail(
        commerr::New(fmt::format("invalid integer {}", Quoted(text))));
  }
  // from_chars takes a minus sign but not a plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc()) {
    return commerr::Fail(
        commerr::New(fmt::format("integer out of range {}", Quoted(text))));
  }
  return value;
}

std::vector<int64_t> ParseInt64Lines(std::string_view text) {
  std::vector<int64_t> values;
  for (std::string_view line : SplitLines(text)) {
    // Only ASCII digits can remain in a usable line: a sign is not a digit,
    // and any other character (a tab, a digit of another script) makes the
    // number unparsable.
    std::string number = Squeeze(line);
    if (!IsAsciiDigits(number)) continue;
    if (auto value = ParseInt64(number)) values.push_back(*value);
  }
  return values;
}

std::vector<std::string> ParseStringLines(std::string_view text) {
  std::vector<std::string> values;
  for (std::string_view line : SplitLines(text)) {
    std::string value = Squeeze(line);
    if (!value.empty()) values.push_back(uc::ToLower(value));
  }
  return values;
}

}  // namespace vorn::vornsettings::base
