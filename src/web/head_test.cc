/*
 * Checks how a request head is found, parsed and trimmed, mostly through tables of literal heads
 * with the expected result beside each. HeadEnd is tried on heads given at once and on one that
 * arrives in parts, ParseHead by which alternative of its variant comes back, and RemoveHeader by
 * the bytes on both sides of the new end.
 */
#include "web/head.h"

#include <gtest/gtest.h>

namespace vorn::web::internal {
namespace {

// The first case counts 16 bytes of request line, 9 of Host and 2 of the blank line: 27, without
// the body. In the fourth, Host ends in a bare line feed and takes 8, hence 26.
TEST(HeadEndTest, EndsAtTheFirstBlankCrlfLineAsTheLibraryReadsLines) {
  struct {
    std::string bytes;
    std::optional<std::size_t> end;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
      {"GET / HTTP/1.1\r\n\r\n", 18},
      // A bare line feed ends no line the library counts.
      {"GET / HTTP/1.1\r\nHost: x\n\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: x\n\r\n", 26},
      // An empty request line is no end of the head.
      {"\r\n", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: x\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    EXPECT_EQ(HeadEnd(c.bytes, scanned), c.end) << c.bytes;
  }
}

TEST(HeadEndTest, GoesOnWhereTheLastCallStopped) {
  std::string bytes = "GET / HTTP/1.1\r\nHo";
  std::size_t scanned = 0;
  EXPECT_EQ(HeadEnd(bytes, scanned), std::nullopt);
  // The offset stays at the start of the partial "Ho", not at the 18 bytes received, so that line
  // is read whole once its rest arrives.
  EXPECT_EQ(scanned, 16u);
  bytes += "st: x\r\n\r";
  EXPECT_EQ(HeadEnd(bytes, scanned), std::nullopt);
  bytes += "\n";
  EXPECT_EQ(HeadEnd(bytes, scanned), bytes.size());
}

// The first length, %31%30, decodes to 10 and agrees with the second, so the repeated field is no
// conflict; the line ended by a bare line feed is skipped, not refused.
TEST(ParseHeadTest, FramingOfTheBody) {
  auto head = ParseHead(
      "POST /ctl?a=1 HTTP/1.1\r\nCookie: c=1\r\ncontent-length: %31%30\r\n"
      "Content-Length: 10\r\nIgnored\n\r\n");
  ASSERT_TRUE(std::holds_alternative<Head>(head));
  const Head& h = std::get<Head>(head);
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/ctl?a=1");
  EXPECT_EQ(h.headers.find("cookie")->second, "c=1");
  // Values are percent-decoded, as the library decodes them.
  EXPECT_EQ(h.content_length, 10u);
  EXPECT_FALSE(h.chunked);

  auto chunked =
      ParseHead("PUT / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n");
  ASSERT_TRUE(std::holds_alternative<Head>(chunked));
  EXPECT_TRUE(std::get<Head>(chunked).chunked);
  EXPECT_TRUE(std::get<Head>(chunked).has_body());
  EXPECT_FALSE(std::get<Head>(ParseHead("GET / HTTP/1.1\r\n\r\n")).has_body());
}

// The path in the last case is a slash and 512 letters, 513 characters, one more than kMaxPath
// allows.
TEST(ParseHeadTest, RefusedHeads) {
  struct {
    std::string head;
    int status;
  } cases[] = {
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET / HTTP/1.1\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       501},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n\r\n",
       415},
      {"GET /" + std::string(kMaxPath, 'a') + " HTTP/1.1\r\n\r\n", 414},
  };
  for (const auto& c : cases) {
    auto head = ParseHead(c.head);
    ASSERT_TRUE(std::holds_alternative<int>(head)) << c.head;
    EXPECT_EQ(std::get<int>(head), c.status) << c.head;
  }
  // A coding without a body, and a long query, are no reason to refuse.
  for (std::string ok :
       {std::string("GET / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n"),
        "GET /?" + std::string(kMaxPath, 'a') + " HTTP/1.1\r\n\r\n"}) {
    // The second head passes because its path is the slash alone; the query does not count toward
    // kMaxPath.
    EXPECT_TRUE(std::holds_alternative<Head>(ParseHead(ok))) << ok;
  }
}

// The library never sees the request's Accept-Encoding: what it reads of
// the head loses those lines, and the bytes after the head stay.
TEST(RemoveHeaderTest, TakesOutTheLinesOfTheName) {
  // Nothing goes in the second case: one line ends in a bare line feed, and the space before the
  // colon keeps the last from matching.
  struct {
    std::string head, kept;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAccept-Encoding: br\r\nHost: x\r\n"
       "accept-encoding: gzip\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      // Lines the library skips, and other names, stay.
      {"GET / HTTP/1.1\r\nAccept-Encoding: br\nX-Accept-Encoding: br\r\n"
       "Accept-Encoding : br\r\n\r\n",
       "GET / HTTP/1.1\r\nAccept-Encoding: br\nX-Accept-Encoding: br\r\n"
       "Accept-Encoding : br\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The same field follows the head as body bytes, so a removal running past the head's end
    // would show.
    std::string buffer = c.head + "Accept-Encoding: br\r\n\r\n";
    std::size_t end = RemoveHeader(buffer, c.head.size(), "Accept-Encoding");
    EXPECT_EQ(buffer.substr(0, end), c.kept) << c.head;
    EXPECT_EQ(buffer.substr(end), "Accept-Encoding: br\r\n\r\n") << c.head;
  }
}

}  // namespace
}  // namespace vorn::web::internal
