// Answers no real milter gives: a raw peer on loopback speaks for the
// milter, so that broken and unknown answers reach the client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "lib/helpers/bytes_rw.h"
#include "lib/net/listener.h"
#include "lib/vornsettings/settings.h"
#include "milter/milter.h"
#include "milter/wire.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::milter {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A packet as raw bytes.
std::string Pkt(char cmd, std::string_view data = {}) {
  // The length counts the command byte but not its own four bytes: Pkt('z') is 00 00 00 01 and
  // then 'z', and Pkt('m', "ab") carries length 3.
  uint32_t len = data.size() + 1;
  std::string out = {static_cast<char>(len >> 24), static_cast<char>(len >> 16),
                     static_cast<char>(len >> 8), static_cast<char>(len)};
  out.push_back(cmd);
  out.append(data);
  return out;
}

// The explicit length 12 keeps the NUL bytes, at the first of which a plain C string would end. In
// the milter protocol these are three big-endian 32-bit numbers: version 6, action bits 0x1f and
// protocol bits 0.
const std::string kNegotiated =
    Pkt('O', std::string("\0\0\0\6\0\0\0\x1f\0\0\0\0", 12));

// Accepts one connection and answers every packet by its command byte:
// the bytes of `answers` for that command, else a good negotiation or
// "continue". An answer "close" closes the connection instead. The peer
// ends when the client quits or goes.
class RawPeer {
 public:
  explicit RawPeer(std::map<char, std::string> answers)
      : answers_(std::move(answers)) {
    // Port 0 lets the system pick a free port, so addr() has to ask the listener for the real one.
    auto l = net::Listener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    // Bounds the wait in Accept, so that a client that never connects cannot keep the thread, and
    // the join at destruction, waiting for ever.
    listener_->SetDeadline(std::chrono::steady_clock::now() + 10s);
    // Started last, because Serve() uses listener_ and answers_ at once.
    thread_ = std::jthread([this] { Serve(); });
  }
  std::string addr() const { return listener_->Addr(); }

 private:
  void Serve() {
    auto conn = listener_->Accept();
    if (!conn) return;
    std::unique_ptr<net::Conn> c = std::move(*conn);
    Wire wire(*c, 10s, 10s);
    for (;;) {
      auto packet = wire.Read();
      // A failed read ends the peer just as 'Q' does; this is how it notices that the client hung
      // up after a bad answer.
      if (!packet || packet->cmd == 'Q') return;
      auto it = answers_.find(packet->cmd);
      // The test's own answers come first, so even the negotiation 'O' can be spoiled.
      std::string answer = it != answers_.end() ? it->second
                           : packet->cmd == 'O' ? kNegotiated
                                                : Pkt('c');
      if (answer == "close") {
        (void)c->Close();
        return;
      }
      // Written raw and not through Wire::Write, which would put a correct length in front and
      // make the broken lengths impossible.
      if (c->WriteString(answer)) return;
    }
  }

  std::map<char, std::string> answers_;
  std::unique_ptr<net::Listener> listener_;
  // Declared last and so destroyed first: the jthread joins before the listener and the answers
  // that Serve() reads go away.
  std::jthread thread_;
};

// `name` becomes part of the test's name, so it must be unique and alphanumeric; `error` need only
// occur somewhere in the error text.
struct BadAnswer {
  std::string name;
  std::map<char, std::string> answers;
  std::string error;
};

class BadAnswerTest : public ::testing::TestWithParam<BadAnswer> {};

TEST_P(BadAnswerTest, EndsTheConversationWithAnError) {
  vorn::testing::SqliteSettingsEnv env;
  RawPeer peer(GetParam().answers);
  const auto& s = vornsettings::FromContext(env.ctx());
  ASSERT_FALSE(s.SpamAV.MilterHostPort.Set(env.ctx(), peer.addr()));
  // Shorter than the peer's own 10 seconds, so in a stalled conversation the client is the first
  // to give up.
  ASSERT_FALSE(s.SpamAV.MilterNetTimeout.Set(env.ctx(), 5));
  auto message = helpers::NewBytesReaderWriter(
      env.ctx(), "Subject: x\r\nTo: a@example.com\r\n\r\nbody\r\n");

  auto got = CheckMsg(env.ctx(), "192.0.2.7", 40000, "client.example",
                      "s@example.org", {"a@example.com"}, *message);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(), HasSubstr(GetParam().error));
}

// Each key is the command whose answer is spoiled; earlier commands get good answers, so the
// conversation reaches that step. Strings with NUL bytes need their explicit length. In
// "HugePacket" the "c" is appended separately, since directly after \xff it would be read as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(
        BadAnswer{"UnknownCodeAtConnect",
                  {{'C', Pkt('z')}},
                  "not accept/reject response"},
        BadAnswer{"RequestBeforeTheEnd",
                  {{'H', Pkt('h', std::string("X\0Y\0", 4))}},
                  "not accept/reject response"},
        BadAnswer{"UnknownCodeToAHeader",
                  {{'L', Pkt('z')}},
                  "not accept/reject response"},
        BadAnswer{"UnknownCodeToABodyChunk",
                  {{'B', Pkt('z')}},
                  "not accept/reject response"},
        BadAnswer{
            "SkipAtTheEnd", {{'E', Pkt('s')}}, "not accept/reject response"},
        BadAnswer{"MalformedChangeHeader",
                  {{'E', Pkt('m', "ab")}},
                  "malformed milter modification request 'm'"},
        BadAnswer{"AddHeaderWithoutValue",
                  {{'E', Pkt('h', std::string("X-A\0", 4))}},
                  "malformed milter modification request 'h'"},
        BadAnswer{"NegotiationAnsweredWrongly",
                  {{'O', Pkt('c')}},
                  "milter negotiation failed"},
        BadAnswer{"ShortNegotiation",
                  {{'O', Pkt('O', std::string("\0\0\0\6", 4))}},
                  "milter negotiation failed"},
        BadAnswer{"EmptyPacket",
                  {{'H', std::string("\0\0\0\0", 4)}},
                  "invalid length 0"},
        BadAnswer{"HugePacket",
                  {{'H', std::string("\x7f\xff\xff\xff", 4) + "c"}},
                  "invalid length 2147483647"},
        BadAnswer{"ClosedMidway", {{'M', "close"}}, "EOF"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vorn::milter
