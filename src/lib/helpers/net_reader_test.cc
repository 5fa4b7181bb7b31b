#include "lib/helpers/net_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/net/listener.h"

namespace vorn::helpers {
namespace {

using namespace std::chrono_literals;

// Both ends of one TCP connection over 127.0.0.1.
struct Loopback {
  std::unique_ptr<net::Conn> server;
  std::unique_ptr<net::Conn> client;
};

Loopback Connect() {
  auto l = net::Listener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l.has_value());
  std::string addr = (*l)->Addr();
  auto client =
      net::Dial("127.0.0.1", std::stoi(addr.substr(addr.rfind(':') + 1)), 2s);
  EXPECT_TRUE(client.has_value());
  (*l)->SetDeadline(std::chrono::steady_clock::now() + 2s);
  auto server = (*l)->Accept();
  EXPECT_TRUE(server.has_value());
  return {std::move(*server), std::move(*client)};
}

// Counts the read calls made on a connection.
class CountingConn final : public net::Conn {
 public:
  explicit CountingConn(net::Conn& inner) : inner_(inner) {}
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    ++reads;
    return inner_.Read(buffer);
  }
  commerr::Error Write(std::span<const char> data) override {
    return inner_.Write(data);
  }
  void SetReadDeadline(net::Deadline at) override {
    inner_.SetReadDeadline(at);
  }
  void SetWriteDeadline(net::Deadline at) override {
    inner_.SetWriteDeadline(at);
  }
  commerr::Error Close() override { return inner_.Close(); }
  std::string RemoteAddr() const override { return inner_.RemoteAddr(); }
  std::string LocalAddr() const override { return inner_.LocalAddr(); }
  size_t reads = 0;

 private:
  net::Conn& inner_;
};

std::string ReadText(NetReader& r, bool* too_long = nullptr,
                     size_t* crs = nullptr) {
  auto line = r.ReadLine();
  if (!line) return "<" + commerr::UnTrace(line.error()).Text() + ">";
  if (too_long != nullptr) *too_long = line->too_long;
  if (crs != nullptr) *crs = line->crs;
  return std::string(line->bytes);
}

TEST(NetReaderTest, TooLongLineIsDroppedToItsEnd) {
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 5s);
  // The tail of a too-long line, across several blocks, never comes back
  // as a line of its own; the next line does.
  std::string line = std::string(4096, 'a') + "B" + std::string(40000, 'c');
  std::thread writer([&] {
    EXPECT_FALSE(SendMsg(*c.client, line));
    EXPECT_FALSE(SendMsg(*c.client, "next"));
  });
  bool too_long = false;
  size_t crs = 0;
  EXPECT_EQ(ReadText(r, &too_long, &crs), std::string(4096, 'a'));
  EXPECT_TRUE(too_long);
  EXPECT_EQ(crs, 1u);
  EXPECT_EQ(ReadText(r, &too_long), "next");
  EXPECT_FALSE(too_long);
  // A line may have a limit of its own.
  ASSERT_FALSE(SendMsg(*c.client, "0123456789"));
  auto shorter = r.ReadLine(5);
  ASSERT_TRUE(shorter.has_value());
  EXPECT_EQ(shorter->bytes, "01234");
  EXPECT_TRUE(shorter->too_long);
  writer.join();
}

TEST(NetReaderTest, LineEndsAndTheLimit) {
  struct Case {
    std::string sent;  // one line with its LF
    std::string want;
    bool too_long;
    size_t crs;  // CRs removed before the LF
  };
  const Case cases[] = {
      {"abc\r\r\n", "abc", false, 2},
      {"abc\n", "abc", false, 0},
      {"\r\n", "", false, 1},
      {"\n", "", false, 0},
      {"a\rb\r\n", "a\rb", false, 1},
      {std::string(4095, 'x') + "\n", std::string(4095, 'x'), false, 0},
      {std::string(4096, 'x') + "\n", std::string(4096, 'x'), true, 0},
      // 4095 bytes and CR are 4096 collected before the LF: too long, and
      // the CR stays, but the line did end in CR LF.
      {std::string(4095, 'x') + "\r\n", std::string(4095, 'x') + "\r", true, 1},
      {std::string(4096, 'x') + "\r\n", std::string(4096, 'x'), true, 1},
  };
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 5s);
  std::string all;
  for (const Case& k : cases) all += k.sent;
  all += "end\n";
  std::thread writer([&] { EXPECT_FALSE(c.client->WriteString(all)); });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sent.substr(0, 8));
    bool too_long = !k.too_long;
    size_t crs = 99;
    EXPECT_EQ(ReadText(r, &too_long, &crs), k.want);
    EXPECT_EQ(too_long, k.too_long);
    EXPECT_EQ(crs, k.crs);
  }
  EXPECT_EQ(ReadText(r), "end");
  writer.join();
}

TEST(NetReaderTest, SilentPeerTimesOutAndClosedPeerIsEOF) {
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 100ms);
  ASSERT_FALSE(c.client->WriteString("partial"));
  auto start = std::chrono::steady_clock::now();
  auto line = r.ReadLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(commerr::IsTracedError(line.error()));
  EXPECT_TRUE(commerr::UnTrace(line.error()).Timeout());

  // The bytes of the timed-out line are lost; the peer then goes away.
  ASSERT_FALSE(c.client->WriteString(" more"));
  c.client.reset();
  line = r.ReadLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(commerr::Is(line.error(), commerr::ErrEOF));
  EXPECT_FALSE(commerr::UnTrace(line.error()).Timeout());
}

// A deadline cuts a line's own timeout short, for every line until it is
// lifted.
TEST(NetReaderTest, DeadlineOverridesALongerTimeout) {
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 10s);
  const auto start = std::chrono::steady_clock::now();
  r.SetDeadline(start + 100ms);
  auto line = r.ReadLine();
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(commerr::UnTrace(line.error()).Timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(r.LineDeadline(), start + 100ms);

  r.SetDeadline(std::nullopt);
  EXPECT_GT(r.LineDeadline(), std::chrono::steady_clock::now() + 9s);
  ASSERT_FALSE(c.client->WriteString("late\r\n"));
  EXPECT_EQ(ReadText(r), "late");
}

TEST(NetReaderTest, ResetDropsBytesReadAhead) {
  Loopback plain = Connect();
  Loopback next = Connect();
  NetReader r(*plain.server, 4096, 5s);
  // Both lines come in one write; the second is read ahead with the first.
  ASSERT_FALSE(plain.client->WriteString("STARTTLS\r\nINJECTED\r\n"));
  EXPECT_EQ(ReadText(r), "STARTTLS");
  r.Reset(*next.server);
  ASSERT_FALSE(SendMsg(*next.client, "NOOP"));
  EXPECT_EQ(ReadText(r), "NOOP");
}

TEST(NetReaderTest, ReadSize) {
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 5s);
  // A size over the bound is refused before anything is read.
  auto big = r.ReadSize(size_t{1} << 40, 1 << 20);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(commerr::Is(big.error(), ErrReadSizeTooLarge));

  // A literal read ahead with its command line comes from the buffer.
  ASSERT_FALSE(c.client->WriteString("A1 APPEND {5}\r\n12345 tail\r\n"));
  EXPECT_EQ(ReadText(r), "A1 APPEND {5}");
  EXPECT_EQ(r.ReadSize(5, 5).value(), "12345");
  EXPECT_EQ(ReadText(r), " tail");
  EXPECT_EQ(r.ReadSize(0, 0).value(), "");

  // Larger than one read block, partly buffered.
  std::string block(100000, 'z');
  std::thread writer(
      [&] { EXPECT_FALSE(c.client->WriteString("L\r\n" + block)); });
  EXPECT_EQ(ReadText(r), "L");
  EXPECT_EQ(r.ReadSize(block.size(), block.size()).value(), block);
  writer.join();

  ASSERT_FALSE(c.client->WriteString("12"));
  c.client.reset();
  auto cut = r.ReadSize(5, 5);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(commerr::Is(cut.error(), ErrUnexpectedEOF));
  auto none = r.ReadSize(5, 5);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(commerr::Is(none.error(), commerr::ErrEOF));
}

TEST(NetReaderTest, ReadSizeTimesOut) {
  Loopback c = Connect();
  NetReader r(*c.server, 4096, 100ms);
  ASSERT_FALSE(c.client->WriteString("12"));
  auto got = r.ReadSize(5, 5);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(commerr::UnTrace(got.error()).Timeout());
}

// 30 MB of short lines take read calls in proportion to the blocks, not to
// the bytes or the lines.
TEST(NetReaderTest, ReadsInBlocks) {
  Loopback c = Connect();
  CountingConn counted(*c.server);
  NetReader r(counted, 4096, 30s);
  std::string stream;
  size_t lines = 0;
  while (stream.size() < 30'000'000) {
    stream += "line " + std::to_string(lines++) + "\r\n";
  }
  std::thread writer([&] {
    EXPECT_FALSE(c.client->WriteString(stream));
    c.client->Close();
  });
  size_t got = 0;
  while (true) {
    auto line = r.ReadLine();
    if (!line) {
      EXPECT_TRUE(commerr::Is(line.error(), commerr::ErrEOF))
          << line.error().Text();
      break;
    }
    if (line->bytes != "line " + std::to_string(got)) {
      ADD_FAILURE() << "line " << got << ": " << line->bytes;
      break;
    }
    ++got;
  }
  writer.join();
  EXPECT_EQ(got, lines);
  size_t blocks = stream.size() / NetReader::kReadBlock + 1;
  EXPECT_LE(counted.reads, 4 * blocks) << "lines: " << lines;
  RecordProperty("read_calls", std::to_string(counted.reads));
  RecordProperty("blocks", std::to_string(blocks));
}

// Between commands a reader holds no block; one with bytes read ahead keeps
// them for the next line.
TEST(NetReaderTest, HoldsABlockOnlyWhileBytesAreBuffered) {
  Loopback c = Connect();
  NetReader r(*c.server, 100, 2s);
  EXPECT_FALSE(r.HoldsBlock());
  ASSERT_FALSE(c.client->WriteString("one\r\n"));
  EXPECT_EQ(ReadText(r), "one");
  EXPECT_FALSE(r.HoldsBlock());
  ASSERT_FALSE(c.client->WriteString("two\r\nthree\r\nfour"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadText(r), "two");
  EXPECT_TRUE(r.HoldsBlock());
  EXPECT_EQ(ReadText(r), "three");
  auto rest = r.ReadSize(4, 10);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "four");
  EXPECT_FALSE(r.HoldsBlock());
  c.client->Close();
  EXPECT_EQ(ReadText(r), "<EOF>");
  EXPECT_FALSE(r.HoldsBlock());
}

TEST(SendMsgTest, WritesTheLineWithCrlf) {
  Loopback c = Connect();
  ASSERT_FALSE(SendMsg(*c.server, "* OK ready"));
  NetReader r(*c.client, 4096, 5s);
  EXPECT_EQ(r.ReadSize(12, 12).value(), "* OK ready\r\n");
  c.client.reset();
  std::this_thread::sleep_for(50ms);
  commerr::Error err;
  for (int i = 0; i < 100 && !err; ++i) err = SendMsg(*c.server, "x");
  EXPECT_TRUE(err);  // a write to a closed peer fails
}

}  // namespace
}  // namespace vorn::helpers
