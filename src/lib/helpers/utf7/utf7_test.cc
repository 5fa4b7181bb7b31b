#include "lib/helpers/utf7/utf7.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::utf7 {
namespace {

std::string Encode(std::string_view text) {
  auto enc = Encoding.NewEncoder();
  auto out = TransformString(*enc, text);
  EXPECT_TRUE(out.has_value());
  return out.value_or("<error>");
}

commerr::Result<std::string> Decode(std::string_view text) {
  auto dec = Encoding.NewDecoder();
  return TransformString(*dec, text);
}

TEST(Utf7Test, RoundTrips) {
  struct Case {
    std::string utf8;
    std::string utf7;
  };
  const Case cases[] = {
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"&", "&-"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {"INBOX.Sent", "INBOX.Sent"},
      {"", ""},
      {"Входящие", "&BBIERQQ+BDQETwRJBDgENQ-"},
      {"😀", "&2D3eAA-"},
      {"a😀b&", "a&2D3eAA-b&-"},
      // Control characters are encoded too.
      {"a\tb", "a&AAk-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Encode(c.utf8), c.utf7);
    auto back = Decode(c.utf7);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(*back, c.utf8);
  }
}

TEST(Utf7Test, EncodesInvalidUtf8AsReplacement) {
  EXPECT_EQ(Encode("a\xFF"), "a&,,0-");
  EXPECT_EQ(Encode("\xD0"), "&,,0-");  // a cut sequence
}

TEST(Utf7Test, RejectsEveryNonCanonicalForm) {
  const std::string cases[] = {
      "&U,BTFw-&ZeVnLIqe-",  // two segments side by side
      "&AGE-",               // "a", which must stand for itself
      "&U,BTFw",             // no closing "-"
      "caf\xC3\xA9",         // raw 8-bit bytes
      "a\x7F",               // DEL
      "a\tb",                // a raw control character
      "&AGE=-",              // explicit padding
      "&BB9-",               // non-zero padding bits ("&BB8-" is "П")
      "&A-",                 // 4k+1 characters
      "&BB8/-",              // "/" is not in the alphabet
      "&2D0-",               // a high surrogate alone
      "&3gA-",               // a low surrogate alone
      "&3gDYPQ-",            // low before high
      "&U,\rBTFw-",          // CR inside a segment
      "&U,\nBTFw-",          // LF inside a segment
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    auto got = Decode(c);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(commerr::Is(got.error(), ErrInvalidUTF7));
    EXPECT_EQ(got.error().Text(), "utf7: invalid UTF-7");
  }
  auto ok = Decode("&BB8-");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "П");
}

// Whatever the destination size (at least the largest piece, 9 bytes), a
// retry after a short destination sees the same state: adjacent segments
// stay rejected, valid input decodes whole.
TEST(Utf7Test, ShortDestinations) {
  for (size_t size = 9; size < 24; ++size) {
    SCOPED_TRACE(size);
    for (auto [input, want] :
         {std::pair<std::string, std::string>{"&U,BTFw-&ZeVnLIqe-", ""},
          {"x&U,BTFw-/&ZeVnLIqe-", "x台北/日本語"}}) {
      auto dec = Encoding.NewDecoder();
      std::string out;
      std::string_view src = input;
      commerr::Error err;
      for (int guard = 0; guard < 100; ++guard) {
        std::string buf(size, '\0');
        Progress p = dec->Transform(buf, src, true);
        out.append(buf.data(), p.n_dst);
        src.remove_prefix(p.n_src);
        err = p.err;
        if (!(err == ErrShortDst)) break;
      }
      if (want.empty()) {
        EXPECT_TRUE(err == ErrInvalidUTF7) << input;
      } else {
        EXPECT_FALSE(err) << err.Text();
        EXPECT_EQ(out, want);
      }
    }
  }
}

TEST(Utf7Test, ShortSources) {
  auto dec = Encoding.NewDecoder();
  std::string buf(64, '\0');
  Progress p = dec->Transform(buf, "ab&U,BT", false);
  EXPECT_TRUE(p.err == ErrShortSrc);
  EXPECT_EQ(p.n_src, 2u);
  EXPECT_EQ(std::string(buf.data(), p.n_dst), "ab");

  auto enc = Encoding.NewEncoder();
  p = enc->Transform(buf, "ab\xD0\x9F", false);  // the run may go on
  EXPECT_TRUE(p.err == ErrShortSrc);
  EXPECT_EQ(p.n_src, 2u);
  p = enc->Transform(buf, "\xD0\x9F", true);
  EXPECT_FALSE(p.err);
  EXPECT_EQ(std::string(buf.data(), p.n_dst), "&BB8-");
}

}  // namespace
}  // namespace vorn::utf7
