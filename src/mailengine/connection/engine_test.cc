/*
 * Tests the engine that carries a mail session over a connection: its helpers on their own, then
 * whole runs over a loopback socket, then the command loop alone. A fake protocol and session take
 * the place of real ones; their callbacks push strings onto the global `events`, which the tests
 * compare with the order they expect. The session draws its answers from a static script, so a
 * test sets script, limit and banner error before the run. These globals outlive a test, and so
 * each test that uses them clears what it relies on first.
 */
#include "mailengine/connection/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "lib/vornsettings/settings.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::connection {
namespace {

// The traced rows check that wrapping an error does not hide its cause from ClientGone. A time-out
// or EPIPE must stay false, since a true answer lets a session end without an error.
TEST(ClientGoneTest, TellsAGoneClientFromOtherFailures) {
  struct Case {
    const char* name;
    Error err;
    bool gone;
  } cases[] = {
      {"end of stream", commerr::ErrEOF, true},
      {"end of stream, traced", commerr::Trace(commerr::ErrEOF), true},
      {"closed on this side", net::ErrClosed, true},
      {"reset by the peer", commerr::FromErrno("read", ECONNRESET), true},
      {"reset, traced", commerr::Trace(commerr::FromErrno("read", ECONNRESET)),
       true},
      // Only the errno counts, not a text that looks like it.
      {"the text alone", commerr::New("read: connection reset by peer"), false},
      {"another errno", commerr::FromErrno("read", EPIPE), false},
      {"a time-out", commerr::NewTimeout("read: i/o timeout"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientGone(c.err), c.gone) << c.name;
  }
}

// A connection whose Close answers what the test says.
class ClosingConn final : public net::Conn {
 public:
  explicit ClosingConn(Error close) : close_(std::move(close)) {}
  commerr::Result<size_t> Read(std::span<char>) override {
    return commerr::Fail(commerr::ErrEOF);
  }
  Error Write(std::span<const char>) override { return {}; }
  void SetReadDeadline(net::Deadline) override {}
  void SetWriteDeadline(net::Deadline) override {}
  Error Close() override { return close_; }
  std::string RemoteAddr() const override { return "192.0.2.1:25"; }
  std::string LocalAddr() const override { return "192.0.2.2:25"; }

 private:
  Error close_;
};

TEST(CloseConnTest, OnlyAnUnexpectedFailureIsWritten) {
  auto ctx = testing::CtxWith(testing::DebugValues(true));
  struct Case {
    const char* name;
    Error close;
    bool written;
  } cases[] = {
      {"no failure", Error(), false},
      {"already closed", net::ErrClosed, false},
      {"already closed, traced", commerr::Trace(net::ErrClosed), false},
      {"another failure", commerr::New("tls shutdown: broken"), true},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the line count to that case's close alone.
    testing::JournalCapture journal;
    ClosingConn conn(c.close);
    CloseConn(ctx, conn);
    auto lines = journal.lines();
    // ASSERT stops the test here, because `lines[0]` below would be out of range on an empty
    // capture.
    ASSERT_EQ(lines.size(), c.written ? 1u : 0u) << c.name;
    if (c.written) {
      EXPECT_NE(lines[0].second.find("tls shutdown: broken"),
                std::string::npos);
    }
  }
}

// What the engine did, in order, across the callbacks of FakeProtocol.
std::vector<std::string> events;

const Error kEnd = commerr::New("end");
const Error kStartTLS = commerr::New("starttls");
const Error kNext = commerr::New("next");
const Error kCounted = commerr::New("counted");
// The table holds addresses, not errors: the errors are built at run time, but the address of a
// namespace-scope object is a constant, which constexpr needs.
constexpr Controls kControls = {&kEnd, &kStartTLS, &kNext, &kCounted};

// A session that answers the commands of its script in turn; past its end
// it reads the connection, and a gone client ends the session.
struct FakeSession {
  FakeSession(std::unique_ptr<net::Conn> conn, bool tls)
      : TLS(tls), Conn(std::move(conn)) {}
  // The event is recorded before the answer is chosen, so a command that ends the session is
  // counted as well.
  Error Process(const Context&) {
    events.push_back(AuthNeedTLS ? "process (tls needed)" : "process");
    if (!script.empty()) {
      Error next = script.front();
      script.pop_front();
      return next;
    }
    char byte;
    // Reached only when the script has run dry. A session built with a null connection must
    // therefore stop before its script is empty.
    auto got = Conn->Read(std::span<char>(&byte, 1));
    // A client that left becomes kEnd, an orderly end; another read error is returned as it is and
    // ends the run as a failure.
    if (!got && ClientGone(got.error())) return kEnd;
    return got ? kNext : got.error();
  }
  // Takes ownership of the new connection; the assignment destroys the one held before.
  void SwitchTLS(std::unique_ptr<net::Conn> tls) {
    events.push_back("switch");
    Conn = std::move(tls);
  }

  bool TLS;
  std::unique_ptr<net::Conn> Conn;
  std::string Sid;
  // The fake never sets this itself, so the address in the banner event shows that the engine
  // filled it in before the greeting.
  std::string SenderIP;
  int SenderPort = 0;
  bool sslAvailable = false;
  bool AuthNeedTLS = false;
  // Static because a test hands the engine only a connection and has no session object to fill.
  static std::deque<Error> script;
};
std::deque<Error> FakeSession::script;

Error banner_error;
// Read through a lambda at the time of the call, so a test can shorten it although kFake is a
// constant.
std::chrono::steady_clock::duration limit = std::chrono::minutes(1);

constexpr Protocol<FakeSession> kFake = {
    .journal = {.info =
                    [](std::string_view, std::string_view msg) {
                      // The session id is dropped, which leaves the expected lists with fixed text
                      // only.
                      events.push_back("info: " + std::string(msg));
                    },
                .warn =
                    [](std::string_view, std::string_view msg) {
                      events.push_back("warn: " + std::string(msg));
                    },
                .trying = "Trying:"},
    .limit = [] { return limit; },
    .banner =
        [](const Context&, FakeSession& s) {
          events.push_back("banner from " + s.SenderIP);
          return banner_error;
        },
    .serve =
        [](const Context& ctx, FakeSession& s) {
          // The pause question is always answered with no, so only a result of Process ends this
          // loop.
          return Commands(ctx, s, kControls, [] { return false; });
        },
    .finish = [](const Context&, FakeSession&) { events.push_back("finish"); },
};

// An engine run over a real loopback connection, seen from the client's
// end of it.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    events.clear();
    FakeSession::script.clear();
    banner_error = Error();
    limit = std::chrono::minutes(1);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0: bind picks a free one, and getsockname reads it
    // back for the connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len),
              0);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake into the listen backlog, so connect returns before accept
    // is called and one thread can play both ends.
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    server_ = net::NewTcpConn(::accept(listener, nullptr, nullptr));
    ::close(listener);
  }
  ~EngineTest() override { ::close(client_); }

  void SetLogOpenClose(bool on) {
    vornsettings::FromContext(env.ctx()).Log.ConnOpenClose.MustSet(env.ctx(),
                                                                   on);
  }
  // Moves the server end into the engine, so a test can call this only once.
  Error Serve() { return Engine(env.ctx(), std::move(server_), false, kFake); }
  // Whether the engine's side of the connection is closed.
  bool ClientSeesClose() {
    // The fake protocol sends no bytes, so the first result is 0 once the other end is closed. On
    // a connection left open this call would block rather than return false.
    char buf[16];
    return ::recv(client_, buf, sizeof buf, 0) == 0;
  }

  testing::SqliteSettingsEnv env;
  int client_ = -1;
  std::unique_ptr<net::Conn> server_;
};

TEST_F(EngineTest, ControlValuesSteerTheLoopAndTheEndIsLogged) {
  SetLogOpenClose(true);
  // kNext and the traced kCounted both keep the loop going and kEnd stops it, which gives three
  // process events.
  FakeSession::script = {kNext, commerr::Trace(kCounted), kEnd};
  EXPECT_FALSE(Serve());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "info: Incoming connection from 127.0.0.1",
                        "banner from 127.0.0.1", "process", "process",
                        "process", "info: Session finished.", "finish"}));
  EXPECT_TRUE(ClientSeesClose());
}

TEST_F(EngineTest, AnotherErrorEndsTheSessionAndComesBack) {
  const Error boom = commerr::New("boom");
  FakeSession::script = {kNext, boom};
  Error err = Serve();
  // The error comes back with a trace around it, so it is unwrapped before the comparison.
  EXPECT_EQ(commerr::UnTrace(err), boom);
  // The lines are off by default; the finish runs on every end.
  EXPECT_EQ(events, (std::vector<std::string>{"banner from 127.0.0.1",
                                              "process", "process", "finish"}));
  EXPECT_TRUE(ClientSeesClose());
}

TEST_F(EngineTest, AFailedGreetingIsNoSession) {
  SetLogOpenClose(true);
  banner_error = commerr::New("no server name");
  EXPECT_EQ(commerr::UnTrace(Serve()), banner_error);
  // Neither a process event nor the closing line nor the finish follows: a failed banner skips
  // them all, though the connection is still closed.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "info: Incoming connection from 127.0.0.1",
                        "banner from 127.0.0.1"}));
  EXPECT_TRUE(ClientSeesClose());
}

TEST_F(EngineTest, LoginsNeedTLSWhenTheSettingSaysSo) {
  vornsettings::FromContext(env.ctx()).Auth.NeedTLS.MustSet(env.ctx(), true);
  FakeSession::script = {kEnd};
  EXPECT_FALSE(Serve());
  // Index 1 is the first command, as the log lines are off here and the banner is event 0.
  EXPECT_EQ(events[1], "process (tls needed)");
}

TEST_F(EngineTest, StartTLSWithoutACertificateEndsTheSession) {
  // kNext is never reached: the run stops after one process event, with no switch event and an
  // error.
  FakeSession::script = {kStartTLS, kNext};
  EXPECT_TRUE(Serve());
  EXPECT_EQ(events, (std::vector<std::string>{"banner from 127.0.0.1",
                                              "process", "finish"}));
  EXPECT_TRUE(ClientSeesClose());
}

TEST_F(EngineTest, TheSessionLimitClosesAWaitingRead) {
  // With an empty script Process waits in Read, and the client sends nothing. After 50 ms the
  // limit closes the connection, the read fails as closed on this side, and ClientGone turns that
  // into kEnd, hence no error.
  limit = std::chrono::milliseconds(50);
  EXPECT_FALSE(Serve());
  EXPECT_EQ(events, (std::vector<std::string>{"banner from 127.0.0.1",
                                              "process", "finish"}));
  EXPECT_TRUE(ClientSeesClose());
}

TEST(CommandsTest, APauseStopsTheLoopBetweenCommands) {
  events.clear();
  FakeSession::script = {kNext, kNext, kNext};
  FakeSession s(nullptr, false);
  int asked = 0;
  auto ctx = testing::CtxWith(testing::DebugValues(false));
  // The pause is asked before each command: calls 1 and 2 say no and two commands run, call 3 says
  // yes. That leaves two events and one of the three script entries, so the null connection is
  // never read.
  EXPECT_FALSE(Commands(ctx, s, kControls, [&] { return ++asked == 3; }));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(FakeSession::script.size(), 1u);
}

}  // namespace
}  // namespace vorn::connection
