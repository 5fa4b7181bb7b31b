/*
 * Checks word splitting, UTF-8 decoding, character classes, case mapping and trimming against
 * literal expectations, mostly as tables of cases. The inputs mix one- to four-byte characters, so
 * code that confused byte offsets with code point indexes would fail. Malformed bytes appear in
 * several tests because decoding must turn each into one U+FFFD and go on.
 */
#include "lib/helpers/uc/uc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/helpers/uc/utf8.h"
#include "lib/helpers/uc/words.h"

namespace vorn::uc {
namespace {

using Strings = std::vector<std::string>;

TEST(WordsTest, SplitsAtNonAlphaNum) {
  EXPECT_EQ(Words(" Привет, world 42! ", SepIsNotAlphaNum),
            (Strings{"Привет", "world", "42"}));
  // Empty text and text made only of separators both give an empty list, not a list holding an
  // empty word.
  EXPECT_EQ(Words("", SepIsNotAlphaNum), Strings{});
  EXPECT_EQ(Words(",.;", SepIsNotAlphaNum), Strings{});
  EXPECT_EQ(Words("a😀b", SepIsNotAlphaNum), (Strings{"a", "b"}));
  // Bad bytes count as U+FFFD, a symbol, so they separate too.
  EXPECT_EQ(Words("ab\xFF"
                  "cd",
                  SepIsNotAlphaNum),
            (Strings{"ab", "cd"}));
  // Any separator test.
  EXPECT_EQ(Words("a-b c", [](char32_t c) { return c == '-'; }),
            (Strings{"a", "b c"}));
}

TEST(WordsTest, EdgesAreCodePointIndexes) {
  struct Case {
    const char* text;
    std::vector<Edge> want;
  };
  // "Да нет" has 6 code points in 11 bytes, so byte offsets would give {0, 4} and {5, 11} instead
  // of {0, 2} and {3, 6}.
  const Case cases[] = {
      {"", {}},
      {"abc", {{0, 3}}},
      {"  a bc  ", {{2, 3}, {4, 6}}},
      {"Да нет", {{0, 2}, {3, 6}}},
      {"😀x😀", {{1, 2}}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WordsEdges(c.text, SepIsNotAlphaNum), c.want);
  }
}

TEST(WordsTest, SubstringByEdges) {
  struct Case {
    const char* text;
    Edge edge;
    const char* want;
  };
  const Case cases[] = {
      {"Привет мир", {7, 10}, "мир"},
      {"Привет мир", {3, 1}, "ри"},    // either order
      {"Привет мир", {7, -1}, "мир"},  // end below 0: the length
      {"Привет мир", {7, 99}, "мир"},  // end past the text: the length
      {"Привет мир", {99, 2}, "Пр"},   // start past the text: 0
      {"Привет мир", {4, 4}, ""},
      {"", {0, 3}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SubstringByEdges(c.text, c.edge), c.want);
  }
}

TEST(ClassesTest, SepIsNotAlphaNum) {
  for (char32_t c : {U'a', U'Z', U'я', U'Ё', U'ß', U'中', U'0', U'9',
                     U'٣' /* Arabic-Indic three */}) {
    // The cast makes a failure print the code point as a number.
    EXPECT_FALSE(SepIsNotAlphaNum(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U' ', U'\t', U',', U'!', U'-', U'_', U'+', U'€', U'²',
                     U'😀', U'\u00A0', U'\uFFFD'}) {
    EXPECT_TRUE(SepIsNotAlphaNum(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Utf8Test, DecodeRune) {
  struct Case {
    std::string bytes;
    char32_t value;
    size_t size;
  };
  // Each malformed row expects size 1, even where more bytes follow, so that decoding resumes at
  // the very next byte.
  const Case cases[] = {
      {"a", U'a', 1},
      {"я!", U'я', 2},
      {"€", U'€', 3},
      {"😀", U'😀', 4},
      {"\xC0\x80", kReplacementChar, 1},          // overlong
      {"\xE0\x80\x80", kReplacementChar, 1},      // overlong
      {"\xED\xA0\x80", kReplacementChar, 1},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1},  // past U+10FFFF
      {"\xD0", kReplacementChar, 1},              // cut short
      {"\x80", kReplacementChar, 1},
  };
  for (const Case& c : cases) {
    Rune r = DecodeRune(c.bytes);
    EXPECT_EQ(r.value, c.value) << c.bytes;
    EXPECT_EQ(r.size, c.size) << c.bytes;
  }
  // The round trip is lossy for bad input: the single byte FF comes back as the three bytes of
  // U+FFFD.
  EXPECT_EQ(FromRunes(ToRunes("a\xFFя")), "a\uFFFDя");
  // ToRunes cannot yield a surrogate, so one is passed directly to reach the replacement in
  // AppendRune.
  EXPECT_EQ(FromRunes(U"\xD800"), "\uFFFD");
}

TEST(CaseTest, UpperAndTrim) {
  // The Cyrillic letters send the whole text, "World" included, through ICU; the next case takes
  // the ASCII path.
  EXPECT_EQ(ToUpper("привет, World"), "ПРИВЕТ, WORLD");
  EXPECT_EQ(ToUpper("abc"), "ABC");
  EXPECT_EQ(ToLower("ПРИВЕТ"), "привет");
  // The two-byte U+00A0 and the three-byte U+3000 make the trim step over whole sequences at both
  // ends.
  EXPECT_EQ(TrimSpace("\u00A0 \tx y\u3000\r\n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  // The last space goes, then FF decodes to U+FFFD, which is not white space, and ends the trim.
  EXPECT_EQ(TrimSpace(" x\xFF "), "x\xFF");
  EXPECT_EQ(TrimSpace("\xA0x"), "\xA0x");  // a bare byte is not NBSP
}

}  // namespace
}  // namespace vorn::uc
