#include "lib/rawmessage/textbody.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/rawmessage/test_util.h"

namespace vorn::rawmessage {
namespace {

// A decoded text and the text of the error that ended the reading.
using TextAndError = std::pair<std::string, std::string>;

// Decodes `body` fully.
TextAndError Decode(std::string_view encoding, std::string_view charset,
                    std::string body) {
  auto [reader, err] = TextBodyReader(encoding, charset, Src(std::move(body)));
  EXPECT_FALSE(err) << err.Text();
  std::string out;
  auto read_err = ReadBodyErr(*reader, out);
  return {out, read_err.Text()};
}

TEST(TextBodyReaderTest, Base64Koi8r) {
  // "Привет, мир!" in KOI8-R, base64 in lines of 8 with CRLF.
  EXPECT_EQ(Decode("BASE64", "KOI8-R", "8NLJ18XU\r\nLCDNydIh\r\n"),
            (TextAndError{"Привет, мир!", ""}));
}

TEST(TextBodyReaderTest, Decodes) {
  struct Case {
    std::string encoding;
    std::string charset;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"7bit", "us-ascii", "plain\r\ntext", "plain\r\ntext"},
      {"", "UTF-8", "caf\xc3\xa9", "café"},
      {"8bit", "iso-8859-1", "caf\xe9", "café"},
      {"binary", "windows-1251", "\xcf\xf0\xe8", "При"},
      {"Quoted-Printable", "utf-8",
       "caf=C3=A9 =\r\nsoft  \r\nbreak=3d=\n\nlast =  \r\nx   ",
       "café soft\r\nbreak=\nlast x"},
      {"quoted-printable", "koi8-r", "=F0=D2=C9=D7=C5=D4", "Привет"},
      {"base64", "utf-8", "Y2Fmw6k=", "café"},
      {"base64", "utf-8", "YQ=\r\n=", "a"},
      {"base64", "utf-8", "", ""},
      // Bytes that are not valid in the charset become U+FFFD.
      {"7bit", "utf-8", "a\xff", "a\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.encoding, c.charset, c.body), (TextAndError{c.want, ""}))
        << c.encoding << " " << c.charset << " " << c.body;
  }
}

// A body that does not decode fails while it is read, after the text
// decoded before the fault.
TEST(TextBodyReaderTest, BadBodiesFailWhenRead) {
  struct Case {
    std::string encoding;
    std::string body;
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"base64", "YWJj ZGVm", "abc", "base64: illegal data at input byte 4"},
      {"base64", "YWJjZA", "abc", "base64: data ends inside a group"},
      {"base64", "YQ==YQ==", "a", "base64: illegal data at input byte 4"},
      {"base64", "Y===", "", "base64: illegal data at input byte 1"},
      {"quoted-printable", "ok=ZZ", "ok",
       "quoted-printable: invalid byte 'Z' after \"=\""},
      {"quoted-printable", "ok=4", "ok",
       "quoted-printable: data ends inside an escape"},
      {"quoted-printable", "a= b", "a",
       "quoted-printable: invalid byte 'b' after \"=\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.encoding, "utf-8", c.body),
              (TextAndError{c.text, c.err}))
        << c.encoding << " " << c.body;
  }
}

// Unknown names give the body back undecoded with the error.
TEST(TextBodyReaderTest, UnknownNamesGiveTheRawStream) {
  struct Case {
    std::string encoding;
    std::string charset;
    std::string err;
  };
  const Case cases[] = {
      {"x-uuencode", "utf-8", "unhandled encoding \"x-uuencode\""},
      {"base64", "x-no-such", "charset \"x-no-such\": invalid encoding name"},
      {"base64", "", "charset \"\": invalid encoding name"},
      // A known charset without a decoder.
      {"base64", "HZ-GB-2312", "charset \"HZ-GB-2312\": unsupported charset"},
  };
  for (const Case& c : cases) {
    auto body = Src("Y2Fmw6k=");
    auto [reader, err] = TextBodyReader(c.encoding, c.charset, body);
    EXPECT_EQ(err.Text(), c.err);
    EXPECT_EQ(reader, body);
    EXPECT_EQ(ReadBody(*reader), "Y2Fmw6k=");
  }
}

TEST(TextBodyReaderTest, LongBodyThroughSmallReads) {
  // Multi-byte characters cut at every read boundary.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "жё";
  std::string qp;
  for (unsigned char c : text) qp += fmt::format("={:02X}", c);
  auto [reader, err] = TextBodyReader("quoted-printable", "utf-8",
                                      std::make_shared<OneByteReader>(qp));
  ASSERT_FALSE(err);
  EXPECT_EQ(ReadBody(*reader), text);
}

}  // namespace
}  // namespace vorn::rawmessage
