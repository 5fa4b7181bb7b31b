#include "main/listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/net/listener.h"
#include "testing/ctx.h"
#include "testing/free_port.h"
#include "testing/journal_capture.h"

namespace vorn::main {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::FreePort;

// Reads until the peer closes; answers what arrived.
std::string ReadAll(net::Conn& c, std::chrono::milliseconds within = 3s) {
  c.SetReadDeadline(Clock::now() + within);
  std::string out;
  char buf[256];
  for (;;) {
    auto n = c.Read(buf);
    if (!n)
      return commerr::Is(n.error(), commerr::ErrEOF)
                 ? out
                 : out + "<" + n.error().Text() + ">";
    out.append(buf, *n);
  }
}

// A connection to 127.0.0.1:`port` from the loopback address `source`.
std::unique_ptr<net::Conn> DialFrom(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{.sin_family = AF_INET};
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(port)};
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return net::NewTcpConn(fd);
}

class ListenerTest : public ::testing::Test {
 protected:
  // Starts `spec` with an engine that greets and waits for "bye".
  void Start(ServiceSpec spec) {
    spec_ = spec;
    deps_.is_banned = [this](const Context&,
                             const std::string& ip) -> commerr::Result<bool> {
      seen_ip_ = ip;
      return ip == banned_ip_;
    };
    deps_.tls_config = [this](const Context&)
        -> commerr::Result<std::shared_ptr<net::TlsConfig>> {
      return net::TlsConfig::Server(cert_, key_);
    };
    // The task stays busy for `linger_` after its client went (a command
    // still running) or after its own close (the session's teardown).
    deps_.engine = [this](const Context&, std::unique_ptr<net::Conn> conn,
                          bool) {
      commerr::Error err = conn->WriteString("hello\r\n");
      char buf[16];
      // Until the client speaks or goes.
      bool spoke = conn->Read(buf).has_value();
      if (!spoke) std::this_thread::sleep_for(linger_);
      conn->Close();
      if (spoke) std::this_thread::sleep_for(linger_);
      return err;
    };
    auto [ctx, cancel] =
        context::WithCancel(testing::CtxWith(testing::DebugValues(false)));
    cancel_ = cancel;
    done_ = std::make_shared<sync::Chan<bool>>(1);
    thread_ =
        std::thread([this, ctx = ctx] { service(ctx, done_, spec_, deps_); });
    AwaitListening(spec_.port);
  }
  // Waits until a socket listens on `port`, without a connection that would
  // take one of the listener's slots: a loaded runner may take seconds.
  static void AwaitListening(int port) {
    auto wanted = fmt::format(":{:04X} ", port);
    for (auto end = Clock::now() + 60s; Clock::now() < end;) {
      std::ifstream tcp("/proc/net/tcp");
      std::string local, remote, state;
      for (std::string line; std::getline(tcp, line);) {
        std::istringstream(line) >> local >> local >> remote >> state;
        if ((local + " ").ends_with(wanted) && state == "0A") return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "nothing listens on port " << port;
  }
  void TearDown() override {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
    }
  }
  std::unique_ptr<net::Conn> Connect() {
    auto c = net::Dial("127.0.0.1", spec_.port, 2s);
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  testing::JournalCapture journal_;
  ServiceSpec spec_;
  ListenerDeps deps_;
  context::CancelFunc cancel_;
  std::shared_ptr<sync::Chan<bool>> done_;
  std::thread thread_;
  std::string banned_ip_ = "none", seen_ip_, cert_, key_;
  std::chrono::milliseconds linger_ = 0ms;
};

TEST_F(ListenerTest, LimitRefusesTheNextClientAndAdmitsAgainWhenASessionEnds) {
  Start({"IMAP", "127.0.0.1", FreePort(), 1, false});
  auto first = Connect();
  char buf[16];
  first->SetReadDeadline(Clock::now() + 2s);
  ASSERT_TRUE(first->Read(buf));  // greeted: the slot is taken
  auto second = Connect();
  EXPECT_EQ(ReadAll(*second), "");
  auto lines = journal_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            std::make_pair(4, std::string("[IMAP] too many connections")));
  first->WriteString("bye");
  first->Close();
  std::this_thread::sleep_for(100ms);
  auto third = Connect();
  EXPECT_EQ(ReadAll(*third, 500ms).substr(0, 7), "hello\r\n");
  EXPECT_EQ(seen_ip_, "127.0.0.1");
}

// A connection whose socket closed, on either side, holds no slot while
// its task is still busy: its client, back at once, is served. Tasks whose
// client went still count towards twice the limit.
TEST_F(ListenerTest, ClosedConnectionFreesItsSlotBeforeItsTaskEnds) {
  linger_ = 2s;
  // Two slots, one for each address: loopback clients go one at a time.
  Start({"IMAP", "127.0.0.1", FreePort(), 2, false});
  auto greeted = [&](net::Conn& c) {
    char buf[16];
    c.SetReadDeadline(Clock::now() + 1s);
    auto n = c.Read(buf);
    return n && std::string_view(buf, *n) == "hello\r\n";
  };
  auto first = Connect();
  ASSERT_TRUE(greeted(*first));
  first->Close();  // the client gives up; its task lingers
  std::this_thread::sleep_for(50ms);
  auto second = Connect();
  ASSERT_TRUE(greeted(*second));
  // Still one at a time.
  EXPECT_EQ(ReadAll(*Connect(), 1s), "");
  second->WriteString("bye");  // the task closes, then lingers
  EXPECT_EQ(ReadAll(*second), "");
  for (int i = 0; i < 2; ++i) {
    auto next = Connect();
    ASSERT_TRUE(greeted(*next)) << i;
    next->Close();
    std::this_thread::sleep_for(50ms);
  }
  // Four tasks linger: the fifth client waits for one to end.
  EXPECT_EQ(ReadAll(*Connect(), 1s), "");
  std::this_thread::sleep_for(linger_);
  EXPECT_TRUE(greeted(*Connect()));
}

// One address takes at most half the slots; a client refused for either
// limit gets the refusal line.
TEST_F(ListenerTest, OneAddressHoldsHalfTheSlots) {
  ServiceSpec spec{"SMTP", "127.0.0.1", FreePort(), 5, false};
  spec.refusal = "421 busy";
  Start(spec);
  std::vector<std::unique_ptr<net::Conn>> held;
  auto greeted = [&](const char* source) {
    held.push_back(DialFrom(source, spec.port));
    char buf[16];
    held.back()->SetReadDeadline(Clock::now() + 2s);
    auto n = held.back()->Read(buf);
    return n && std::string_view(buf, *n) == "hello\r\n";
  };
  ASSERT_TRUE(greeted("127.0.0.1"));
  ASSERT_TRUE(greeted("127.0.0.1"));
  ASSERT_TRUE(greeted("127.0.0.1"));  // 3 of 5
  EXPECT_EQ(ReadAll(*DialFrom("127.0.0.1", spec.port)), "421 busy\r\n");
  ASSERT_TRUE(greeted("127.0.0.2"));
  ASSERT_TRUE(greeted("127.0.0.3"));  // all 5 taken
  EXPECT_EQ(ReadAll(*DialFrom("127.0.0.4", spec.port)), "421 busy\r\n");
  // A slot given back is the address's again.
  held[0]->Close();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(greeted("127.0.0.1"));
}

TEST_F(ListenerTest, BannedClientIsClosedWithNothingSent) {
  banned_ip_ = "127.0.0.1";
  Start({"SMTP", "127.0.0.1", FreePort(), 10, false});
  auto c = Connect();
  EXPECT_EQ(ReadAll(*c), "");
  EXPECT_TRUE(journal_.lines().empty());
}

TEST_F(ListenerTest, EndOfContextStopsAcceptingAndWaitsForSessions) {
  Start({"SMTP", "127.0.0.1", FreePort(), 10, false});
  auto c = Connect();
  char buf[16];
  c->SetReadDeadline(Clock::now() + 2s);
  ASSERT_TRUE(c->Read(buf));
  cancel_();
  // The session still runs, so the listener has not reported done.
  EXPECT_FALSE(done_->RecvFor(1500ms).has_value());
  c->Close();
  EXPECT_TRUE(done_->RecvFor(3s).has_value());
  thread_.join();
  // The port is free again at once.
  EXPECT_TRUE(net::Listener::Listen("127.0.0.1", spec_.port));
}

TEST_F(ListenerTest, PortInUseIsOneWarningAndDoneAtOnce) {
  auto holder = net::Listener::Listen("127.0.0.1", 0);
  std::string addr = (*holder)->Addr();
  Start({"SMTP", "127.0.0.1", std::stoi(addr.substr(addr.rfind(':') + 1)), 10,
         false});
  EXPECT_TRUE(done_->RecvFor(1s).has_value());
  auto lines = journal_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 4);
  EXPECT_EQ(lines[0].second.rfind("[SMTP] listen error: ", 0), 0u)
      << lines[0].second;
}

// A flood writes its first refusal at once, then one line with the count
// of the refusals since.
TEST_F(ListenerTest, AFloodOfRefusalsIsOneLinePerSecondWithTheCount) {
  Start({"IMAP", "127.0.0.1", FreePort(), 0, false});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadAll(*Connect()), "");
  std::this_thread::sleep_for(2500ms);
  auto lines = journal_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, "[IMAP] too many connections");
  EXPECT_EQ(lines[1].second, "[IMAP] too many connections (4 refused)");
}

class TlsListenerTest : public ListenerTest {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn-l-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=vorn-test "
        "-keyout " +
        key_ + " -out " + cert_ + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    ListenerTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// A client that opens the port and sends nothing never reaches the engine
// and is closed at the handshake deadline.
TEST_F(TlsListenerTest, SilentClientIsClosedAtTheHandshakeDeadline) {
  ServiceSpec spec{"IMAPS", "127.0.0.1", FreePort(), 10, true};
  spec.handshake_timeout = 300ms;
  Start(spec);
  auto silent = Connect();
  auto start = Clock::now();
  EXPECT_EQ(ReadAll(*silent, 5s), "");
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_LT(Clock::now() - start, 3s);
}

// The end of the generation ends a waiting handshake at once.
TEST_F(TlsListenerTest, EndOfContextEndsAWaitingHandshake) {
  ServiceSpec spec{"IMAPS", "127.0.0.1", FreePort(), 10, true};
  spec.handshake_timeout = 60s;
  Start(spec);
  auto silent = Connect();
  std::this_thread::sleep_for(200ms);  // the handshake waits
  auto start = Clock::now();
  cancel_();
  EXPECT_TRUE(done_->RecvFor(5s).has_value());
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(TlsListenerTest, ImplicitTlsServesTheConfiguredCertificate) {
  Start({"IMAPS", "127.0.0.1", FreePort(), 10, true});
  std::string probe = "echo | openssl s_client -connect 127.0.0.1:" +
                      std::to_string(spec_.port) +
                      " 2>/dev/null | grep -c 'subject=CN = vorn-test'";
  FILE* p = ::popen(probe.c_str(), "r");
  char out[16] = {};
  ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
  ::pclose(p);
  EXPECT_EQ(std::string(out), "1\n");
}

TEST(ClientIPTest, StripsPortAndBrackets) {
  EXPECT_EQ(ClientIP("192.0.2.7:2525"), "192.0.2.7");
  EXPECT_EQ(ClientIP("[2001:db8::1]:25"), "2001:db8::1");
}

}  // namespace
}  // namespace vorn::main
