/*
 * Runs the client against a scripted Peer, whose scenario name selects how the server behaves, and
 * checks both what the client returns and what crossed the wire. Session() is asked for once the
 * client's side has ended; its "c2s" and "s2c" hold the bytes of each direction and "messages" the
 * mail the server took. Two tests use a bare listener instead, for a server that stays silent or
 * greets with something that is not a reply.
 */
#include "lib/smtpclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/net/listener.h"
#include "lib/smtpclient/testdata/peer.h"

namespace vorn::smtpclient {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Peer;

constexpr char kUser[] = "user@example.test";
constexpr char kPassword[] = "secret pass";

// The client's side of the conversation between DATA and QUIT.
std::string DataOnWire(const std::string& c2s) {
  // Takes the first DATA and the last QUIT, so a message that contains either line itself does not
  // shift the cut. The 6 added below is the length of "DATA\r\n"; the closing "." line stays in
  // the result.
  size_t start = c2s.find("DATA\r\n");
  size_t end = c2s.rfind("QUIT\r\n");
  if (start == std::string::npos || end == std::string::npos) return "";
  start += 6;
  return c2s.substr(start, end - start);
}

// One transaction with one recipient; the text of the end-of-data reply.
Result<std::string> Send(Client& c, const std::string& message,
                         bool bytewise = false) {
  if (Error err = c.Mail("s@example.test")) return commerr::Fail(err);
  if (Error err = c.Rcpt("r@example.test")) return commerr::Fail(err);
  auto w = c.Data();
  if (!w) return commerr::Fail(w.error());
  // Bytewise mode makes one Write per byte, otherwise a single Write takes the whole message. An
  // empty message makes no Write at all and goes straight to Close.
  for (size_t i = 0; i < message.size(); i += bytewise ? 1 : message.size()) {
    if (Error err = w->Write(std::string_view(message).substr(
            i, bytewise ? 1 : std::string::npos))) {
      return commerr::Fail(err);
    }
  }
  return w->Close();
}

// Unlike Dial, which takes the server name from the address, this connects to the loopback address
// under a name of the test's choice, which the checks on the mechanism's host need.
std::unique_ptr<Client> Connect(const Peer& peer, const std::string& name) {
  auto conn = net::Dial("127.0.0.1", peer.port(), std::chrono::seconds(5));
  EXPECT_TRUE(conn) << conn.error().Text();
  auto c = NewClient(std::move(*conn), name);
  EXPECT_TRUE(c) << c.error().Text();
  return std::move(*c);
}

// Gives 0 for an error that carries no server reply, such as a line refused locally or a failed
// handshake.
int ReplyCode(const Error& err) {
  const ReplyError* reply = AsReplyError(err);
  return reply == nullptr ? 0 : reply->Code();
}

TEST(ClientTest, GreetingAndExtensionsShapeTheTransaction) {
  struct Case {
    std::string scenario;
    std::string greeting;  // the last greeting line the client sent
    bool eight_bit;        // Extension("8bitmime")
    std::string mail;
  };
  // The "lowercase" row finds no extension because the name is upper-cased before the lookup while
  // the server's keywords are kept as sent. The "ehlo502" row falls back to HELO, which brings no
  // extensions, so MAIL goes out without parameters there too.
  for (const Case& tc : std::vector<Case>{
           {"plain", "EHLO relay.test", true,
            "MAIL FROM:<s@example.test> BODY=8BITMIME SMTPUTF8\r\n"},
           {"lowercase", "EHLO relay.test", false,
            "MAIL FROM:<s@example.test>\r\n"},
           {"ehlo502", "HELO relay.test", false,
            "MAIL FROM:<s@example.test>\r\n"},
       }) {
    SCOPED_TRACE(tc.scenario);
    Peer peer(tc.scenario);
    auto c = Dial(peer.addr());
    ASSERT_TRUE(c) << c.error().Text();
    // Has to precede Extension, which would otherwise greet as "localhost" and make this call
    // fail.
    ASSERT_FALSE((*c)->Hello("relay.test"));
    EXPECT_EQ((*c)->Extension("8bitmime").first, tc.eight_bit);
    EXPECT_FALSE((*c)->Extension("STARTTLS").first);
    auto reply = Send(**c, "Subject: x\r\n\r\nbody\r\n");
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(*reply, "2.0.0 queued as 1234");
    EXPECT_FALSE((*c)->Quit());
    c->reset();

    auto s = peer.Session();
    std::string c2s = s["c2s"];
    EXPECT_THAT(c2s, HasSubstr(tc.greeting + "\r\n"));
    EXPECT_THAT(c2s, HasSubstr("\r\n" + tc.mail));
    EXPECT_THAT(c2s, EndsWith("QUIT\r\n"));
    ASSERT_EQ(s["messages"].size(), 1u);
    EXPECT_EQ(s["messages"][0]["content"], "Subject: x\r\n\r\nbody\r\n");
  }
}

TEST(ClientTest, ExtensionsAreReadFromTheEhloReply) {
  Peer peer("plain");
  auto c = Dial(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  // Greets by itself, as "localhost".
  EXPECT_EQ((*c)->Extension("size"),
            std::make_pair(true, std::string("33554432")));
  // The parameter text comes back whole, as one string, not split into mechanisms.
  EXPECT_EQ((*c)->Extension("AUTH").second, "LOGIN PLAIN");
  // A keyword without parameters is told from an absent one by the flag alone, since both have
  // empty text.
  EXPECT_EQ((*c)->Extension("HELP"), std::make_pair(true, std::string()));
  // The lookups above have already sent the EHLO, so a new name would come too late and is
  // refused.
  EXPECT_EQ((*c)->Hello("late.test").Text(),
            "smtp: Hello called after other methods");
  c->reset();
  EXPECT_THAT(std::string(peer.Session()["c2s"]),
              HasSubstr("EHLO localhost\r\n"));
}

TEST(ClientTest, RecipientReplies) {
  Peer peer("rcpt");
  auto c = Dial(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_FALSE((*c)->Mail("s@example.test"));
  EXPECT_FALSE((*c)->Rcpt("fwd@example.test"));         // 251
  EXPECT_FALSE((*c)->Rcpt("unverified@example.test"));  // 252
  // One refused recipient does not end the transaction: DATA still works below, and the message
  // goes to the two accepted before it.
  Error err = (*c)->Rcpt("nobody@example.test");
  ASSERT_EQ(ReplyCode(err), 550) << err.Text();
  // Msg() leaves out the reply code but keeps the "5.1.1" that follows it; Text() puts "550" in
  // front.
  EXPECT_EQ(AsReplyError(err)->Msg(), "5.1.1 <nobody> no such user");
  EXPECT_EQ(err.Text(), "550 5.1.1 <nobody> no such user");
  auto w = (*c)->Data();
  ASSERT_TRUE(w);
  ASSERT_FALSE(w->Write("x\r\n"));
  ASSERT_TRUE(w->Close());
  EXPECT_FALSE((*c)->Quit());
  c->reset();
  auto s = peer.Session();
  EXPECT_THAT(s["messages"][0]["rcpts"],
              ElementsAre("fwd@example.test", "unverified@example.test"));
}

TEST(ClientTest, RefusedGreetingFailsTheDial) {
  Peer peer("greet554");
  auto c = Dial(peer.addr());
  ASSERT_FALSE(c);
  // The reply code survives the failed dial, so a caller can tell a refusal from a lost
  // connection.
  EXPECT_EQ(ReplyCode(c.error()), 554);
  EXPECT_EQ(c.error().Text(), "554 5.3.2 no service here");
  // The connection was closed without a word.
  EXPECT_EQ(peer.Session()["c2s"], "");
}

TEST(ClientTest, MessageDataIsTransparent) {
  struct Case {
    std::string message;
    std::string wire;     // between DATA and QUIT
    std::string content;  // what the server took
  };
  // A line that starts with "." gets a second one on the wire, which the server removes: ".."
  // travels as "..." and arrives as "..". Bare LF becomes CRLF, and a final line without a break,
  // or with just a CR, is completed to CRLF, so that the closing "." stands on its own line.
  for (const Case& tc : std::vector<Case>{
           {"a\r\n.x\r\n", "a\r\n..x\r\n.\r\n", "a\r\n.x\r\n"},
           {"a\r\nno final break", "a\r\nno final break\r\n.\r\n",
            "a\r\nno final break\r\n"},
           {".\n..\nbare LF\n", "..\r\n...\r\nbare LF\r\n.\r\n",
            ".\r\n..\r\nbare LF\r\n"},
           {"ends in CR\r", "ends in CR\r\n.\r\n", "ends in CR\r\n"},
           {"mid.dot\r\n\r\n.", "mid.dot\r\n\r\n..\r\n.\r\n",
            "mid.dot\r\n\r\n.\r\n"},
       }) {
    // Byte by byte, a CR, its LF and the dot after them arrive in separate Writes, so this pass
    // fails if the writer forgets between calls that it is at the start of a line.
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(tc.message) +
                   (bytewise ? " byte by byte" : ""));
      Peer peer("plain");
      auto c = Dial(peer.addr());
      ASSERT_TRUE(c) << c.error().Text();
      auto reply = Send(**c, tc.message, bytewise);
      ASSERT_TRUE(reply) << reply.error().Text();
      ASSERT_FALSE((*c)->Quit());
      auto s = peer.Session();
      EXPECT_EQ(DataOnWire(s["c2s"]), tc.wire);
      ASSERT_EQ(s["messages"].size(), 1u);
      EXPECT_EQ(s["messages"][0]["content"], tc.content);
    }
  }
}

TEST(ClientTest, PlainAuthentication) {
  // PLAIN's response is identity, user and password with NUL between them. The identity is empty,
  // so it starts with a NUL, and the explicit length 1 is needed because a plain "\0" literal
  // would convert to an empty string.
  const std::string initial =
      "AUTH PLAIN " +
      helpers::Base64Encode(std::string("\0", 1) + kUser + '\0' + kPassword) +
      "\r\n";
  struct Case {
    std::string name;  // the client's server name
    bool tls;
    std::string mech_host;
    std::string password;
    std::string error;  // "" for success
    int code;           // of a reply error
  };
  // Without TLS the password goes out only to the two loopback names. Under TLS another name is
  // fine, but it must equal the mechanism's host. The last row passes both checks and is refused
  // by the server instead, so it has a code and no fixed text.
  for (const Case& tc : std::vector<Case>{
           {"localhost", false, "localhost", kPassword, "", 0},
           {"127.0.0.1", false, "127.0.0.1", kPassword, "", 0},
           {"mx.example.test", false, "mx.example.test", kPassword,
            "unencrypted connection", 0},
           {"mx.example.test", true, "mx.example.test", kPassword, "", 0},
           {"mx.example.test", true, "other.test", kPassword, "wrong host name",
            0},
           {"localhost", false, "localhost", "wrong", "", 535},
       }) {
    SCOPED_TRACE(tc.name + (tc.tls ? " tls " : " clear ") + tc.mech_host);
    Peer peer(tc.tls ? "starttls" : "plain");
    auto c = Connect(peer, tc.name);
    if (tc.tls) {
      // The `false` turns certificate verification off; with it on, this scenario's handshake
      // fails, as a later test shows.
      auto config = net::TlsConfig::Client("1.2", false);
      ASSERT_TRUE(config);
      ASSERT_FALSE(c->StartTLS(*config, tc.name));
    }
    auto mech = PlainAuth("", kUser, tc.password, tc.mech_host);
    Error err = c->Auth(*mech);
    if (tc.error.empty() && tc.code == 0) {
      ASSERT_FALSE(err) << err.Text();
      ASSERT_FALSE(c->Quit());
    } else {
      ASSERT_TRUE(err);
      if (tc.code != 0) {
        EXPECT_EQ(ReplyCode(err), tc.code) << err.Text();
      }
      if (!tc.error.empty()) {
        EXPECT_EQ(err.Text(), tc.error);
      }
    }
    c.reset();
    std::string c2s = peer.Session()["c2s"];
    if (!tc.error.empty()) {
      // Refused before any AUTH went out; the conversation ends.
      EXPECT_THAT(c2s, Not(HasSubstr("AUTH")));
      // These errors come from Start, before an exchange exists, so QUIT follows without a "*" to
      // cancel anything.
      EXPECT_THAT(c2s, EndsWith("\r\nQUIT\r\n"));
    } else if (tc.code != 0) {
      // Here the AUTH line was sent and answered with 535, so the client sends "*" before QUIT.
      EXPECT_THAT(c2s, EndsWith("\r\n*\r\nQUIT\r\n"));
    } else {
      EXPECT_THAT(c2s, HasSubstr("\r\n" + initial));
    }
  }
}

TEST(ClientTest, ChallengeAfterPlainCancelsTheExchange) {
  Peer peer("auth334");
  auto c = Connect(peer, "localhost");
  auto mech = PlainAuth("", kUser, kPassword, "localhost");
  // PLAIN says everything in its first response, so a 334 after it leaves nothing to answer. Next
  // fails, and its error, not the server's reply to "*", is what Auth returns.
  EXPECT_EQ(c->Auth(*mech).Text(), "unexpected server challenge");
  c.reset();
  auto s = peer.Session();
  EXPECT_THAT(std::string(s["c2s"]), EndsWith("\r\n*\r\nQUIT\r\n"));
  EXPECT_THAT(std::string(s["s2c"]),
              HasSubstr("\r\n501 5.7.0 Auth aborted\r\n"));
}

TEST(ClientTest, StartTLS) {
  Peer peer("starttls");
  auto c = Dial(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_FALSE((*c)->Hello("relay.test"));
  EXPECT_TRUE((*c)->Extension("STARTTLS").first);
  // This server lists AUTH only inside TLS, which makes it visible below whether the extensions
  // were replaced or merely kept.
  EXPECT_FALSE((*c)->Extension("AUTH").first);
  EXPECT_FALSE((*c)->TLS());
  auto config = net::TlsConfig::Client("1.2", false);
  ASSERT_TRUE(config);
  ASSERT_FALSE((*c)->StartTLS(*config, "mx.example.test"));
  EXPECT_TRUE((*c)->TLS());
  // The extensions are those of the EHLO inside TLS.
  EXPECT_FALSE((*c)->Extension("STARTTLS").first);
  EXPECT_TRUE((*c)->Extension("AUTH").first);
  auto reply = Send(**c, "Subject: tls\r\n\r\nhi\r\n");
  ASSERT_TRUE(reply) << reply.error().Text();
  ASSERT_FALSE((*c)->Quit());
  auto s = peer.Session();
  EXPECT_TRUE(s["tls"]);
  // The second EHLO reuses the name given to Hello, and MAIL follows it directly, so StartTLS has
  // already greeted and Mail does not do so again.
  EXPECT_THAT(std::string(s["c2s"]),
              HasSubstr("STARTTLS\r\nEHLO relay.test\r\nMAIL FROM:"));
  EXPECT_EQ(s["messages"][0]["content"], "Subject: tls\r\n\r\nhi\r\n");
}

TEST(ClientTest, StartTLSWithVerificationRefusesAnUnknownCertificate) {
  Peer peer("starttls");
  auto c = Dial(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  auto config = net::TlsConfig::Client("1.2", true);
  ASSERT_TRUE(config);
  Error err = (*c)->StartTLS(*config, "mx.example.test");
  ASSERT_TRUE(err);
  // STARTTLS itself was accepted; the failure is the handshake's, so there is no reply to find in
  // the error.
  EXPECT_EQ(AsReplyError(err), nullptr) << err.Text();
  // Nothing but the greeting and STARTTLS went out in the clear.
  EXPECT_TRUE((*c)->Mail("s@example.test"));
  c->reset();
  EXPECT_THAT(std::string(peer.Session()["c2s"]), Not(HasSubstr("MAIL")));
}

TEST(ClientTest, LmtpAnswersOncePerRecipient) {
  Peer peer("lmtp");
  auto c = DialLMTP(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_FALSE((*c)->Hello("relay.test"));
  ASSERT_FALSE((*c)->Mail("s@example.test"));
  ASSERT_FALSE((*c)->Rcpt("a@example.test"));
  // Refused at RCPT, this recipient gets no reply after the data: three of the four were accepted,
  // so three replies are due.
  ASSERT_EQ(ReplyCode((*c)->Rcpt("reject@example.test")), 550);
  ASSERT_FALSE((*c)->Rcpt("bad@example.test"));
  ASSERT_FALSE((*c)->Rcpt("b@example.test"));
  auto w = (*c)->Data();
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_FALSE(w->Write("Subject: l\r\n\r\nx\r\n"));
  auto reply = w->Close();
  ASSERT_FALSE(reply);
  // The refusal is the second of the three replies. It is the one returned, even though the
  // recipient after it succeeds.
  EXPECT_EQ(reply.error().Text(), "550 5.1.1 <bad@example.test> failed");
  // All three replies were read: the connection is still in step.
  EXPECT_FALSE((*c)->Quit());
  auto s = peer.Session();
  EXPECT_THAT(std::string(s["c2s"]), HasSubstr("LHLO relay.test\r\n"));

  // One recipient: its reply text comes back.
  auto one = DialLMTP(peer.addr());
  ASSERT_TRUE(one);
  ASSERT_FALSE((*one)->Mail("s@example.test"));
  ASSERT_FALSE((*one)->Rcpt("a@example.test"));
  auto w1 = (*one)->Data();
  ASSERT_TRUE(w1);
  // Closing without a single Write is valid: an empty message is still ended and answered.
  auto ok = w1->Close();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "2.0.0 <a@example.test> delivered");
}

// Send's transaction is done once the data is taken, whatever QUIT gets:
// a server that closes instead of answering it has the message, and only
// a refusal fails.
TEST(ClientTest, SendSucceedsOnceTheDataIsTaken) {
  const struct {
    const char* scenario;
    bool lmtp;
    const char* rcpt;
    std::string want;  // the reply text, or the error's
  } cases[] = {
      {"plain", false, "b@example.test", "2.0.0 queued as 1234"},
      {"quitdrop", false, "b@example.test", "2.0.0 queued as 1234"},
      {"lmtpquitdrop", true, "b@example.test",
       "2.0.0 <b@example.test> delivered"},
      {"lmtpquitdrop", true, "bad@example.test",
       "550 5.1.1 <bad@example.test> failed"},
      {"lmtp", true, "reject@example.test", "550 5.1.1 rejected at RCPT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.rcpt);
    Peer peer(c.scenario);
    auto client = c.lmtp ? DialLMTP(peer.addr()) : Dial(peer.addr());
    ASSERT_TRUE(client) << client.error().Text();
    auto reply =
        (*client)->Send("s@example.test", c.rcpt, "Subject: s\r\n\r\nx\r\n");
    EXPECT_EQ(reply ? *reply : reply.error().Text(), c.want);
    (*client)->Close();
    auto session = peer.Session();
    // "reject" is turned down at RCPT, so no data is sent. "bad" is turned down only after the
    // data, so the peer has recorded a message even though Send fails.
    EXPECT_EQ(session["messages"].size(),
              std::string(c.rcpt).starts_with("reject") ? 0u : 1u);
    // QUIT went out only after a taken message.
    EXPECT_EQ(std::string(session["c2s"]).ends_with("QUIT\r\n"),
              reply.has_value());
  }
}

// Only a 5xx answer to the message is final; a 5xx to the greeting, to
// EHLO and HELO, LHLO, STARTTLS or AUTH says the session did not work (a
// server in maintenance, a port that speaks the other protocol), and so
// does a 4xx to anything.
TEST(ClientTest, OnlyARefusalOfTheMessageIsFinal) {
  // The error of one conversation with the peer of `scenario`.
  using Step = std::function<Error(const Peer&)>;
  // Only builds the step; it runs later, in the loop, against that row's own peer. The captures
  // are copies because the parameters are gone by then.
  auto send = [](bool lmtp, std::string from, std::string to) -> Step {
    return [=](const Peer& peer) -> Error {
      auto c = lmtp ? DialLMTP(peer.addr()) : Dial(peer.addr());
      if (!c) return c.error();
      auto reply = (*c)->Send(from, to, "Subject: s\r\n\r\nx\r\n");
      return reply ? Error() : reply.error();
    };
  };
  auto starttls = [](const Peer& peer) -> Error {
    auto c = Dial(peer.addr());
    if (!c) return c.error();
    auto config = net::TlsConfig::Client("1.2", false);
    if (!config) return config.error();
    return (*c)->StartTLS(*config, "mx.example.test");
  };
  auto auth = [](const Peer& peer) -> Error {
    auto c = Dial(peer.addr());
    if (!c) return c.error();
    // Dial named the server after the host in the address, so the mechanism must be given that
    // same host, or it would refuse before the server could answer 535.
    auto mech = PlainAuth("", kUser, "wrong", "127.0.0.1");
    return (*c)->Auth(*mech);
  };
  // The code alone does not decide: 554 is not final as a greeting or to STARTTLS, but is at the
  // end of the data, and 550 is final to MAIL and RCPT. The 451 row shows that the right stage is
  // not enough either.
  const struct {
    const char* name;
    const char* scenario;
    Step step;
    int code;
    bool final;
  } cases[] = {
      {"greeting", "greet554", send(false, "s@x.test", "r@x.test"), 554, false},
      {"EHLO and HELO", "ehlo500", send(false, "s@x.test", "r@x.test"), 500,
       false},
      {"LHLO to an SMTP server", "plain", send(true, "s@x.test", "r@x.test"),
       500, false},
      {"STARTTLS", "tls554", starttls, 554, false},
      {"AUTH", "plain", auth, 535, false},
      {"MAIL for now", "plain", send(false, "later@x.test", "r@x.test"), 451,
       false},
      {"MAIL", "plain", send(false, "refuse@x.test", "r@x.test"), 550, true},
      {"RCPT", "plain", send(false, "s@x.test", "reject@x.test"), 550, true},
      {"end of data", "plain", send(false, "nodata@x.test", "r@x.test"), 554,
       true},
      {"LMTP end of data", "lmtp", send(true, "nodata@x.test", "r@x.test"), 550,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.scenario);
    Error err = c.step(peer);
    ASSERT_EQ(ReplyCode(err), c.code) << err.Text();
    // Trace wraps the error first, so FinalRefusal has to find the reply inside a traced error
    // too.
    EXPECT_EQ(FinalRefusal(commerr::Trace(err)) != nullptr, c.final);
  }
}

TEST(ClientTest, LinesWithBreaksAreRefusedUnsent) {
  Peer peer("plain");
  auto c = Dial(peer.addr());
  ASSERT_TRUE(c) << c.error().Text();
  // A refused name is not taken over: the greeting sent later still says "localhost".
  EXPECT_EQ((*c)->Hello("a\r\nMAIL FROM:<x>"), ErrLineBreak);
  EXPECT_EQ((*c)->Mail("s@example.test>\r\nRCPT TO:<x"), ErrLineBreak);
  ASSERT_FALSE((*c)->Mail("s@example.test"));
  EXPECT_EQ((*c)->Rcpt("r@example.test>\nDATA"), ErrLineBreak);
  c->reset();
  std::string c2s = peer.Session()["c2s"];
  // The whole stream is compared, not searched, so a fragment of a refused line, or a second
  // greeting, would fail the test.
  EXPECT_EQ(c2s,
            "EHLO localhost\r\n"
            "MAIL FROM:<s@example.test> BODY=8BITMIME SMTPUTF8\r\n");
}

TEST(ClientTest, SilentServerTimesOut) {
  // Port 0 lets the system pick a free one. The system completes connections without an Accept, so
  // the dial gets through and the 200 ms reply limit is what runs out, not the connect limit.
  auto l = net::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  // Connections wait in the backlog; nobody ever greets.
  auto c =
      Dial((*l)->Addr(), Timeouts{.connect = std::chrono::seconds(5),
                                  .reply = std::chrono::milliseconds(200)});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Timeout()) << c.error().Text();
}

TEST(ClientTest, GreetingThatIsNoReplyFailsTheDial) {
  // The first greeting has no code and the second only two digits. The third opens like a
  // multi-line reply, but its next line is 71,680 bytes with no code in front.
  for (const std::string& greeting : std::vector<std::string>{
           "hello there\r\n",
           "22 short\r\n",
           "220-first\r\n" + std::string(70 * 1024, 'x') + "\r\n",
       }) {
    SCOPED_TRACE(greeting.substr(0, 20));
    auto l = net::Listener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    // Declared after the listener and before the client, so on leaving the scope the client goes
    // first, which ends the Read below, then the thread is joined, and the listener it refers to
    // goes last.
    std::jthread server([&] {
      auto conn = (*l)->Accept();
      if (!conn) return;
      (*conn)->WriteString(greeting);
      // The connection is held open, so the dial fails because of the greeting's content and not
      // because the server hung up.
      char buf[64];
      (*conn)->Read(buf);  // until the client closes
    });
    auto c = Dial((*l)->Addr(), Timeouts{.reply = std::chrono::seconds(5)});
    ASSERT_FALSE(c);
    EXPECT_TRUE(commerr::Is(c.error(), ErrMalformedReply)) << c.error().Text();
  }
}

TEST(ClientTest, DialRefusesBadAddresses) {
  // In order: no port, an unclosed bracket, an IPv6 literal without brackets, an empty port, a
  // port that is not a number and one above 65535. Each is refused while the address is split,
  // before a connection is tried.
  for (const char* addr :
       {"127.0.0.1", "[::1", "::1:25", "host:", "host:x", "host:70000"}) {
    auto c = Dial(addr);
    EXPECT_FALSE(c) << addr;
  }
}

}  // namespace
}  // namespace vorn::smtpclient
