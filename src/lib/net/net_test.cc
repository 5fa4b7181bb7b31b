/*
 * Exercises the address helpers, the listener, TCP connections and TLS, the latter three over real
 * loopback sockets. The socket tests listen on port 0 and learn the port the system chose from
 * Addr, so runs side by side do not clash. Where both ends must act at once, a second thread plays
 * one of them. An Error is true when it holds a failure, so EXPECT_FALSE on a write means that it
 * succeeded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/net/conn.h"
#include "lib/net/listener.h"
#include "lib/net/tls.h"

namespace vorn::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Searches from the end because an IPv6 address has colons of its own: "[::]:4025" gives 4025.
int PortOf(const std::string& addr) {
  return std::stoi(addr.substr(addr.rfind(':') + 1));
}

// Makes a single Read, so it suits only short messages that arrive in one piece. A failure comes
// back as its text in angle brackets, which makes a failed comparison show the reason.
std::string ReadSome(Conn& c) {
  char buf[256];
  auto n = c.Read(buf);
  return n ? std::string(buf, *n) : "<" + n.error().Text() + ">";
}

TEST(HostPortTest, SplitUndoesJoin) {
  struct Case {
    std::string addr, host;
    int port;
  } cases[] = {
      {"127.0.0.1:25", "127.0.0.1", 25},
      {"[::1]:143", "::1", 143},
      {"[fe80::1%eth0]:993", "fe80::1%eth0", 993},
      {"127.0.0.1:x", "127.0.0.1", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    HostPort got = SplitHostPort(c.addr);
    EXPECT_EQ(got.host, c.host) << c.addr;
    EXPECT_EQ(got.port, c.port) << c.addr;
    if (c.port) {
      EXPECT_EQ(JoinHostPort(got.host, got.port), c.addr);
    }
  }
}

TEST(ListenerTest, AcceptWaitsUntilItsDeadline) {
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l) << l.error().Text();
  (*l)->SetDeadline(Clock::now() + 100ms);
  auto start = Clock::now();
  auto c = (*l)->Accept();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Timeout());
  // Holds because WaitFd rounds up: just under 100 ms left is cut to 99 and polled as 100.
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(ListenerTest,
     PortInUseOrNonAddressFailsAndTheUnspecifiedListensEverywhere) {
  auto first = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(first);
  int port = PortOf((*first)->Addr());
  auto second = Listener::Listen("127.0.0.1", port);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("Address already in use"),
            std::string::npos);

  for (int bad : {-1, 65536, 70000})
    EXPECT_FALSE(Listener::Listen("127.0.0.1", bad)) << bad;

  // The second host ends in the letter l, not the digit 1.
  for (const char* host : {"not-an-address", "127.0.0.l", ""}) {
    auto wrong = Listener::Listen(host, 0);
    ASSERT_FALSE(wrong) << host;
    EXPECT_THAT(wrong.error().Text(),
                ::testing::HasSubstr("not an IP address"));
  }
  auto any = Listener::Listen("::", 0);
  ASSERT_TRUE(any) << any.error().Text();
  int any_port = PortOf((*any)->Addr());
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto c = Dial(host, any_port, 2s);
    ASSERT_TRUE(c) << host;
    (*any)->SetDeadline(Clock::now() + 2s);
    auto s = (*any)->Accept();
    ASSERT_TRUE(s);
    // An IPv4 client of the dual-stack listener is named as IPv4.
    std::string remote = (*s)->RemoteAddr();
    EXPECT_EQ(remote.substr(0, remote.rfind(':')),
              std::string(host) == "::1" ? "[::1]" : "127.0.0.1");
  }
}

// Both ends of a new connection to `l`.
struct Ends {
  std::unique_ptr<Conn> client, server;
};
// One thread is enough for both ends: the system completes the connection in the listener's queue,
// so Dial returns before Accept is called.
Ends Connect(Listener& l) {
  auto client = Dial("127.0.0.1", PortOf(l.Addr()), 2s);
  EXPECT_TRUE(client);
  auto server = l.Accept();
  EXPECT_TRUE(server);
  return {std::move(*client), std::move(*server)};
}

TEST(ConnTest, ReadDeadlineGivesATimeoutAndCloseWakesAReader) {
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto [client, server] = Connect(**l);
  server->SetReadDeadline(Clock::now() + 50ms);
  char buf[8];
  auto r = server->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Timeout());

  // With no deadline, only the Close from the other thread can end the next read. The pause gives
  // the reader time to be waiting already, which is the case that needs waking.
  server->SetReadDeadline(std::nullopt);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    server->Close();
  });
  r = server->Read(buf);
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Timeout());

  client->Close();
  // An empty Error means success, so this expects the write after Close to fail.
  EXPECT_FALSE(client->WriteString("x") == Error());
}

// A peer that stops reading fails the write once the stall limit passes
// and finds the connection closed; one that reads slowly is waited for,
// however long the whole write takes.
TEST(ConnTest, WriteStallLimitClosesOnlyAPeerThatStopsReading) {
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto [client, server] = Connect(**l);
  server->SetWriteStallLimit(500ms);
  // Takes at most 64 KiB every 10 ms. The 8 MiB written below need at least 128 such reads, about
  // 1.3 s, less what the socket buffers still hold when the write returns.
  std::thread slow([&client] {
    char buf[1 << 16];
    for (;;) {
      std::this_thread::sleep_for(10ms);
      if (!client->Read(buf)) return;
    }
  });
  // More than the socket buffers of both sides hold.
  const auto start = Clock::now();
  Error wrote = server->WriteString(std::string(8 << 20, 'y'));
  const auto took = Clock::now() - start;
  // Makes the reader's next Read fail, its way out of the loop; the server end is still open, so
  // without this the join would wait for ever.
  client->Close();
  slow.join();
  EXPECT_FALSE(wrote) << "a reading peer: " << wrote.Text();
  // Shows that the write outlasted the stall limit as a whole and still succeeded.
  EXPECT_GT(took, 500ms);

  // The idle end stays open but is never read, so the buffers fill up and acknowledgements of new
  // bytes stop.
  auto [idle, stalled] = Connect(**l);
  stalled->SetWriteStallLimit(200ms);
  Error err = stalled->WriteString(std::string(32 << 20, 'x'));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Timeout()) << err.Text();
  char buf[8];
  // Nobody called Close here: the stalled write closed the connection itself.
  auto r = stalled->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(commerr::Is(r.error(), ErrClosed)) << r.error().Text();
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-keyout " +
        (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
        " >/dev/null 2>&1";
    // The command's output is thrown away, so its exit status is the only sign that openssl is
    // missing or failed.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(TlsTest, RoundTripOverLoopback) {
  auto config = TlsConfig::Server((dir_ / "cert.pem").string(),
                                  (dir_ / "key.pem").string());
  ASSERT_TRUE(config) << config.error().Text();
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  int port = PortOf((*l)->Addr());
  // The server needs its own thread because the handshake, run by the first Read or Write on each
  // side, waits for answers from the other.
  std::thread server_side([&] {
    auto raw = (*l)->Accept();
    ASSERT_TRUE(raw);
    auto tls = ServerTLS(std::move(*raw), *config);
    EXPECT_EQ(ReadSome(*tls), "ping");
    EXPECT_FALSE(tls->WriteString("pong"));
    EXPECT_TRUE(tls->IsTLS());
  });
  auto client_config = TlsConfig::Client("1.2", false);
  ASSERT_TRUE(client_config);
  auto raw = Dial("127.0.0.1", port, 2s);
  ASSERT_TRUE(raw);
  auto tls = ClientTLS(std::move(*raw), *client_config, "localhost");
  EXPECT_FALSE(tls->WriteString("ping"));
  EXPECT_EQ(ReadSome(*tls), "pong");
  server_side.join();
}

TEST_F(TlsTest, MissingFilesAndSilentPeersFail) {
  EXPECT_FALSE(TlsConfig::Server((dir_ / "none.pem").string(),
                                 (dir_ / "key.pem").string()));
  auto config = TlsConfig::Server((dir_ / "cert.pem").string(),
                                  (dir_ / "key.pem").string());
  ASSERT_TRUE(config);
  auto l = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto client =
      Dial("127.0.0.1", PortOf((*l)->Addr()), 2s);  // never speaks TLS
  ASSERT_TRUE(client);
  auto raw = (*l)->Accept();
  ASSERT_TRUE(raw);
  auto tls = ServerTLS(std::move(*raw), *config);
  // The client never sends a byte, so this deadline has to bound the handshake that the first Read
  // starts.
  tls->SetReadDeadline(Clock::now() + 100ms);
  char buf[4];
  auto r = tls->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Timeout());  // the wrapped time-out comes through
}

}  // namespace
}  // namespace vorn::net
