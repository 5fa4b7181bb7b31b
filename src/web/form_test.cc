#include "web/form.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::web {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields Decode(std::string_view body, std::size_t piece) {
  httplib::Params out;
  FormDecoder decoder(out, body.size());
  for (std::size_t at = 0; at < body.size(); at += piece) {
    decoder.Feed(body.substr(at, piece));
  }
  decoder.Finish();
  return Fields(out.begin(), out.end());
}

// Every body decodes the same whatever pieces it arrives in, an escape cut
// anywhere included.
TEST(FormDecoderTest, FieldsWhateverThePieces) {
  struct {
    std::string body;
    Fields fields;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=x+y%20z%2B%26%3D", {{"a", "x y z+&="}}},
      {"%D0%B8%d0%bc%D1%8F=%u0438%u044F", {{"имя", "ия"}}},
      // The first "=" ends the name.
      {"a=b=c&d==", {{"a", "b=c"}, {"d", "="}}},
      // Incomplete escapes stand for themselves.
      {"a=%&b=%4&c=%4G%zz&d=%u12G4%u&e=100%",
       {{"a", "%"},
        {"b", "%4"},
        {"c", "%4G%zz"},
        {"d", "%u12G4%u"},
        {"e", "100%"}}},
      {"a=%%41", {{"a", "%A"}}},
      // A field without a value, without a name, or empty.
      {"flag&=lost&&x=", {{"flag", ""}, {"x", ""}}},
      // Equal names keep their order.
      {"k=2&k=1&k=2", {{"k", "2"}, {"k", "1"}, {"k", "2"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= c.body.size() + 1; ++piece) {
      EXPECT_EQ(Decode(c.body, piece), c.fields) << c.body << " / " << piece;
    }
  }
}

// A long field gets its room once, for the rest of the body, and is moved
// into the fields rather than copied: it is held in one allocation that
// fits the body.
TEST(FormDecoderTest, LongFieldIsHeldOnce) {
  std::string body = "action=main&big=";
  body.append(6 << 20, 'x');
  body += "%41&after=1";
  httplib::Params out;
  FormDecoder decoder(out, body.size());
  for (std::size_t at = 0; at < body.size(); at += 4096) {
    decoder.Feed(std::string_view(body).substr(at, 4096));
  }
  ASSERT_TRUE(decoder.Finish());
  auto big = out.find("big");
  ASSERT_NE(big, out.end());
  EXPECT_EQ(big->second.size(), (6u << 20) + 1);
  EXPECT_EQ(big->second.back(), 'A');
  // Grown step by step it would have twice the room it needs.
  EXPECT_LE(big->second.capacity(), body.size() + 4096);
  EXPECT_EQ(out.find("after")->second, "1");
}

// Many long fields: each keeps the room it fills, not the room for the rest
// of the body it made while it grew, so that the address space grows with
// the body and not with the body times the field count.
TEST(FormDecoderTest, LongFieldsKeepRoomForWhatTheyHold) {
  const std::string text(2200 * 1024, 'x');
  std::string body = "action=main";
  for (int i = 0; i < 28; ++i) body += "&f" + std::to_string(i) + "=" + text;
  httplib::Params out;
  FormDecoder decoder(out, body.size());
  for (std::size_t at = 0; at < body.size(); at += 1 << 16) {
    ASSERT_TRUE(decoder.Feed(std::string_view(body).substr(at, 1 << 16)));
  }
  ASSERT_TRUE(decoder.Finish());
  ASSERT_EQ(out.size(), 29u);
  for (const auto& [name, value] : out) {
    if (name == "action") continue;
    EXPECT_TRUE(value == text) << name;
    EXPECT_LE(value.capacity(), 2 * value.size()) << name;
  }
}

// A handler called directly finds a url-encoded body decoded, as the
// server would hand it over; any other body stays as it is.
TEST(FormDecoderTest, RequestForHandlersCalledDirectly) {
  for (const char* type :
       {"Application/X-WWW-Form-Urlencoded; charset=utf-8", "text/plain"}) {
    httplib::Request base;
    base.method = "POST";
    base.set_header("Content-Type", type);
    base.body = "a=1+2";
    Request req(base);
    bool form = type[0] == 'A';
    EXPECT_EQ(req.body, form ? "" : "a=1+2") << type;
    Fields want;
    if (form) want = {{"a", "1 2"}};
    EXPECT_EQ(Fields(req.form.begin(), req.form.end()), want) << type;
  }
}

}  // namespace
}  // namespace vorn::web
