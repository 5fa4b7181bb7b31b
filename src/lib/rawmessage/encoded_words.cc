/*
 * Walks a header value once, copying plain characters and replacing encoded words by their UTF-8
 * text. ParseWord recognizes a word's frame, DecodeB or DecodeQ turns its text into bytes, and the
 * charset decides whether those bytes need converting. A word that fails to parse or decode is
 * copied like plain text, whereas an unhandled charset ends the walk with an error.
 */
#include "lib/rawmessage/encoded_words.h"

#include <fmt/format.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/text.h"

namespace vorn::rawmessage {
namespace {

bool IsLinearSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "=?" charset "?" encoding "?" text "?=" at the start of a text.
struct Word {
  std::string_view charset;
  char encoding;
  std::string_view text;
  size_t length;  // of the whole word
};

// The index of the next "?" in `s` from `from`, or npos when a blank or
// the end comes first (encoded words hold no blanks).
size_t NextQuestionMark(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '?') return i;
    if (IsLinearSpace(s[i])) break;
  }
  return std::string_view::npos;
}

std::optional<Word> ParseWord(std::string_view s) {
  if (!s.starts_with("=?")) return std::nullopt;
  // In "=?utf-8?q?Jo?=" q1 is 7, the encoding letter stands at 8, the text starts at q1 + 3 = 10,
  // q3 is 12 and the length is 14. An empty charset (q1 of 2) is refused.
  const size_t q1 = NextQuestionMark(s, 2);
  if (q1 == std::string_view::npos || q1 == 2 || q1 + 2 >= s.size() ||
      s[q1 + 2] != '?') {
    return std::nullopt;
  }
  const size_t q3 = NextQuestionMark(s, q1 + 3);
  if (q3 == std::string_view::npos || q3 + 1 >= s.size() || s[q3 + 1] != '=') {
    return std::nullopt;
  }
  return Word{s.substr(2, q1 - 2), s[q1 + 1], s.substr(q1 + 3, q3 - q1 - 3),
              q3 + 2};
}

std::optional<std::string> DecodeB(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  // Without padding, a remainder of one character carries just 6 bits, too few for a byte.
  // Remainders of two and three are fine: "SGk" holds 18 bits, which give "Hi" and 2 bits that are
  // dropped.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      // Both hex digits must be there; a "=" cut off at the end spoils the whole word, which then
      // stays as written.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // A Latin-1 byte equals its code point, and those from 0x80 up take two bytes in UTF-8: 0xf6
      // becomes 0xc3 0xb6.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace

std::pair<std::string, commerr::Error> DecodeEncodedWords(
    std::string_view value) {
  std::string out;
  bool after_word = false;  // only white space since the last decoded word
  size_t word_end = 0;      // length of `out` right after that word
  size_t i = 0;
  while (i < value.size()) {
    if (auto word = ParseWord(value.substr(i))) {
      std::optional<std::string> bytes;
      const char enc = AsciiLower(word->encoding);
      if (enc == 'b') bytes = DecodeB(word->text);
      if (enc == 'q') bytes = DecodeQ(word->text);
      if (bytes) {
        // A language suffix ("utf-8*en") is not part of the charset.
        const std::string charset =
            AsciiLowerString(word->charset.substr(0, word->charset.find('*')));
        // Tested after decoding, so a malformed word in an unknown charset is kept as text and
        // raises no error. On the error, words decoded so far are given up and the caller gets the
        // original value.
        if (charset != "utf-8" && charset != "us-ascii" &&
            charset != "iso-8859-1") {
          return {std::string(value),
                  commerr::New(fmt::format("unhandled charset {:?}",
                                           std::string(word->charset)))};
        }
        // Blanks are copied as they come, since the loop cannot tell yet what follows them; a
        // second word then cuts them off again. Blanks between a word and plain text stay.
        if (after_word) out.resize(word_end);
        out += charset == "iso-8859-1" ? Latin1ToUtf8(*bytes) : *bytes;
        word_end = out.size();
        after_word = true;
        i += word->length;
        continue;
      }
    }
    if (!IsLinearSpace(value[i])) after_word = false;
    out += value[i++];
  }
  return {std::move(out), {}};
}

}  // namespace vorn::rawmessage
