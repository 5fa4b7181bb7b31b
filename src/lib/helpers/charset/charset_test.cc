/*
 * Checks label lookup against expected iconv names and errors, and decoding against known texts.
 * The lookup tests pin which table answers for a label, while EveryLabelOpens ties the tables to
 * the iconv of the machine it runs on, so its result depends on the platform too. The decoding
 * tests take DecodeString on a whole text as the reference for the same text fed to a Decoder in
 * two pieces.
 */
#include "lib/helpers/charset/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/charset/tables.h"

namespace vorn::charset {
namespace {

TEST(LookupTest, TablesInOrder) {
  struct Case {
    const char* label;
    const char* conv;  // nullptr: fails with `err`
    const commerr::Error* err;
  };
  const Case cases[] = {
      // The mail table comes before both registries.
      {"ISO-8859-1", "ISO-8859-1", nullptr},
      {"GB2312", "GBK", nullptr},
      {"Shift_JIS", "SHIFT_JIS", nullptr},
      // IANA aliases come before the WHATWG labels, which would read them
      // as windows-1252.
      {"latin1", "ISO-8859-1", nullptr},
      {"US-ASCII", "ASCII", nullptr},
      {"iso-8859-9", "ISO-8859-9", nullptr},
      {"CSKOI8R", "KOI8-R", nullptr},
      // "cs" put before the label.
      {"ISOLatinCyrillic", "ISO-8859-5", nullptr},
      // WHATWG labels only.
      {"iso8859-1", "CP1252", nullptr},
      {"utf8", "UTF-8", nullptr},
      {"x-mac-cyrillic", "MAC-CYRILLIC", nullptr},
      {"windows-949", "CP949", nullptr},
      // Known without a converter.
      {"hz-gb-2312", nullptr, &ErrUnsupportedCharset},
      {"x-user-defined", nullptr, &ErrUnsupportedCharset},
      // Unknown.
      {"no-such-charset", nullptr, &ErrUnknownCharset},
      {"", nullptr, &ErrUnknownCharset},
      {"cs", nullptr, &ErrUnknownCharset},
  };
  // The empty label fails although the third step looks up "cs" for it, and "cs" fails after
  // trying "cscs"; no table may list either of these.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = Lookup(c.label);
    if (c.conv != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.conv);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(commerr::Is(got.error(), *c.err));
    }
  }
}

// The WHATWG table alone: registry-only names are unknown, white space
// around a label is ignored, and the table's own readings hold.
TEST(LookupTest, WhatwgLabelsOnly) {
  struct Case {
    const char* label;
    const char* conv;  // nullptr: fails with `err`
    const commerr::Error* err;
  };
  const Case cases[] = {
      {"KOI8-R", "KOI8-R", nullptr},
      {" \tkoi8-r\r\n", "KOI8-R", nullptr},
      {"latin1", "CP1252", nullptr},
      {"Windows-1251", "CP1251", nullptr},
      {"ISOLatinCyrillic", nullptr, &ErrUnknownCharset},
      {"IBM037", nullptr, &ErrUnknownCharset},
      {"koi8 r", nullptr, &ErrUnknownCharset},
      {"  ", nullptr, &ErrUnknownCharset},
      {"replacement", nullptr, &ErrUnsupportedCharset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = LookupWhatwg(c.label);
    if (c.conv != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.conv);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(commerr::Is(got.error(), *c.err));
    }
  }
  // The factory must trim and resolve the label just as LookupWhatwg does.
  auto dec = Decoder::NewWhatwg(" KOI8-R ");
  ASSERT_TRUE(dec.has_value());
  std::string out;
  dec->Decode("\xF0\xD2\xC9\xD7\xC5\xD4", true, out);
  EXPECT_EQ(out, "Привет");
  // Decoder::New would accept this label by way of "csISOLatinCyrillic" in the IANA table.
  EXPECT_FALSE(Decoder::NewWhatwg("ISOLatinCyrillic").has_value());
}

TEST(LookupTest, ErrorsAreDistinct) {
  EXPECT_EQ(ErrUnknownCharset.Text(), "invalid encoding name");
  EXPECT_EQ(ErrUnsupportedCharset.Text(), "unsupported charset");
  EXPECT_FALSE(commerr::Is(ErrUnknownCharset, ErrUnsupportedCharset));
  auto dec = Decoder::New("no-such-charset");
  ASSERT_FALSE(dec.has_value());
  // The lookup error must come through Open still recognisable to commerr::Is.
  EXPECT_TRUE(commerr::Is(dec.error(), ErrUnknownCharset));
}

// Every converter name in the tables must be one iconv knows.
TEST(LookupTest, EveryLabelOpens) {
  std::vector<std::string> labels = internal::AllLabels();
  // Keeps the loop from passing on an empty or badly shortened list. Labels found in several
  // tables count once for each.
  ASSERT_GT(labels.size(), 300u);
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    auto conv = Lookup(label);
    if (!conv) {
      // Each label comes from a table that Lookup searches, so the only failure allowed is a
      // missing converter, never an unknown name.
      EXPECT_TRUE(commerr::Is(conv.error(), ErrUnsupportedCharset));
      continue;
    }
    // Lookup answers from the first table that has the label, so that is the converter opened
    // here: "big5" opens BIG5, not the BIG5-HKSCS of the WHATWG table.
    EXPECT_TRUE(Decoder::New(label).has_value()) << *conv;
  }
}

TEST(DecodeTest, WholeTexts) {
  struct Case {
    const char* label;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"iso-8859-1", "caf\xE9", "café"},
      {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
      {"ISO-2022-JP", "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42",
       "日本語"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"utf-16", std::string("\xFF\xFE\x1F\x04\x40\x04", 6), "Пр"},
      {"utf-8", "ok", "ok"},
      {"koi8-r", "", ""},
      // Invalid bytes become U+FFFD and decoding goes on.
      {"us-ascii", "caf\xE9!", "caf\uFFFD!"},
      {"utf-8",
       "a\xFF"
       "b",
       "a\uFFFDb"},
      // A character cut by the end of the input.
      {"utf-8", "a\xD0", "a\uFFFD"},
      {"shift_jis", "\x93", "\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The whole input goes in as the last piece, so a cut character at its end must give U+FFFD
    // instead of being kept.
    auto got = DecodeString(c.label, c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// Pieces cut anywhere decode to the same text as the whole.
TEST(DecodeTest, PiecesCutAnywhere) {
  // These inputs have more to cut than plain letters: four-byte UTF-8, escape sequences that
  // switch the character set, and a byte order mark with a surrogate pair (3D D8 00 DE). The
  // UTF-16 text holds a zero byte, so its length of 10 is given; without it the string would end
  // at that byte.
  const std::pair<const char*, std::string> cases[] = {
      {"utf-8", "Привет, мир 😀"},
      {"ISO-2022-JP", "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42z"},
      {"utf-16", std::string("\xFF\xFE\x1F\x04\x40\x04\x3D\xD8\x00\xDE", 10)},
  };
  for (const auto& [label, input] : cases) {
    auto whole = DecodeString(label, input);
    ASSERT_TRUE(whole.has_value());
    // The range includes 0 and input.size(), so an empty first piece and an empty last piece are
    // covered too.
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << label << " cut " << cut);
      auto dec = Decoder::New(label);
      ASSERT_TRUE(dec.has_value());
      std::string out;
      // With at_end false nothing may be replaced yet; the tail waits in the decoder for the next
      // call.
      dec->Decode(std::string_view(input).substr(0, cut), false, out);
      dec->Decode(std::string_view(input).substr(cut), true, out);
      EXPECT_EQ(out, *whole);
    }
  }
}

TEST(DecodeTest, ResetDropsKeptBytesAndState) {
  auto dec = Decoder::New("ISO-2022-JP");
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(dec->Name(), "ISO-2022-JP");
  std::string out;
  dec->Decode("\x1B\x24\x42\x46", false, out);  // shifted, half a character
  dec->Reset();
  // Had the shift state or the kept byte 46 survived, these bytes would be read as parts of
  // two-byte characters and not as ASCII.
  dec->Decode("FA", true, out);
  EXPECT_EQ(out, "FA");
}

TEST(DecodeTest, LargeInput) {
  std::string input;
  // Each round is 7 bytes in and 13 out, six letters of two bytes and a space. The 65000 bytes of
  // output far exceed the decoder's 4096-byte buffer, so its loop must go round many times without
  // losing or repeating text.
  for (int i = 0; i < 5000; ++i) input += "\xF0\xD2\xC9\xD7\xC5\xD4 ";
  auto got = DecodeString("koi8-r", input);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 5000u * 13);
  EXPECT_EQ(got->substr(0, 13), "Привет ");
}

}  // namespace
}  // namespace vorn::charset
