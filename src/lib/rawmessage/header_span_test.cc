#include "lib/rawmessage/header_span.h"

#include <gtest/gtest.h>

#include "lib/rawmessage/entity.h"
#include "lib/rawmessage/test_util.h"

namespace vorn::rawmessage {
namespace {

using Kind = FieldLine::Kind;

// The span measured in memory is where ReadMessage, reading the same bytes
// as a stream, ends the header, for every kind of line that may end it.
TEST(FindHeaderSpanTest, CutsWhereTheReaderDoes) {
  const struct {
    std::string data;
    size_t size;
    Kind ended_by;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody", 12, Kind::kEmpty},
      // A bare LF ends a line: a fold made with it continues the field.
      {"A: 7.1\n\t(required 5.0)\r\nB: ok\r\n\r\nbody", 31, Kind::kEmpty},
      {"A: 1\n\nbody", 5, Kind::kEmpty},
      {"A: bare\rCR\r\nB: 2\r\n\r\n", 18, Kind::kEmpty},
      {"A: 1\r\nno field\r\nB: 2\r\n\r\n", 6, Kind::kOther},
      {"A: 1\r\n\r", 6, Kind::kOther},
      {"no field\r\nA: 1\r\n", 0, Kind::kOther},
      {"\r\nbody", 0, Kind::kEmpty},
      {"", 0, Kind::kOpen},
      {"A: 1\r\n", 6, Kind::kOpen},
      {"A: 1\r\n folded", 13, Kind::kOpen},
      // A blank first continues no field.
      {" first\r\nA: 1\r\n", 0, Kind::kContinuation},
      {"From a@b\r\n folded\r\nA: 1\r\n\r\n", 10, Kind::kContinuation},
      // An mbox "From " line leads the header only as the first line.
      {"From a@b\nA: 1\n\nbody", 14, Kind::kEmpty},
      {"A: 1\r\nFrom a@b\r\n\r\n", 6, Kind::kOther},
      {"From a@b\r\n", 10, Kind::kOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.data));
    const HeaderSpan span = FindHeaderSpan(c.data);
    EXPECT_EQ(span.size, c.size);
    EXPECT_EQ(span.ended_by, c.ended_by);

    auto msg = ReadMessage(Src(c.data));
    ASSERT_TRUE(msg) << msg.error().Text();
    std::string lines = msg->header().Lead();
    for (auto it = msg->header().Fields(); it.Next();) lines += it.Raw();
    EXPECT_EQ(lines, c.data.substr(0, span.size));
    // Empty data has no line to end the header with, yet its reader counts
    // its header as ended.
    EXPECT_EQ(msg->HeaderEnded(),
              span.ended_by == Kind::kEmpty || c.data.empty());
    EXPECT_EQ(std::string(msg->HeaderEndLine()) + ReadBody(*msg->body()),
              c.data.substr(span.size));
  }
}

}  // namespace
}  // namespace vorn::rawmessage
