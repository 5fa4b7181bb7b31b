/*
 * Runs SendMail against a Peer, a scripted server whose scenario name picks its behaviour, then
 * reads what the peer recorded: the client's bytes in "c2s", whether TLS was on, and the messages
 * it took. Each call of Session() gives the record of the next connection, which lets the fallback
 * test look at both attempts.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/send_mail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/smtpclient/testdata/peer.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using smtpclient::testing::Peer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kMessage[] =
    "From: a@example.test\r\nTo: b@example.org\r\nSubject: "
    "hi\r\n\r\nHello.\r\n";

// No credentials and no clear-text fallback; tests that need either set it on their own copy.
Transaction To(const Peer& peer) {
  Transaction t;
  t.addr = peer.addr();
  t.local_name = "vorn.example.test";
  t.sni = "mx.example.test";
  t.tls_min = "1.2";
  return t;
}

TEST(SendMailTest, DeliversInClearTextOrOverStartTLS) {
  // "quitdrop" has to succeed like the others: the reply to the end of data settles the result,
  // not the way the session ends.
  for (const char* scenario : {"plain", "starttls", "quitdrop"}) {
    SCOPED_TRACE(scenario);
    Peer peer(scenario);
    auto reply =
        SendMail(To(peer), "a@example.test", "b@example.org", kMessage);
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_THAT(*reply, HasSubstr("queued as 1234"));
    auto session = peer.Session();
    EXPECT_EQ(session["tls"], std::string(scenario) == "starttls");
    EXPECT_THAT(session["c2s"].get<std::string>(),
                HasSubstr("EHLO vorn.example.test\r\n"));
    ASSERT_EQ(session["messages"].size(), 1u);
    EXPECT_THAT(session["messages"][0]["content"].get<std::string>(),
                HasSubstr("Hello."));
  }
}

TEST(SendMailTest, RefusedStartTLSFallsBackToClearTextOnlyWhenAllowed) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    Peer peer("tls454");
    Transaction t = To(peer);
    t.allow_plain = allow;
    auto reply = SendMail(t, "a@example.test", "b@example.org", kMessage);
    // The first connection is the same in both runs: STARTTLS was sent and refused, and no message
    // followed.
    auto first = peer.Session();
    EXPECT_THAT(first["c2s"].get<std::string>(), HasSubstr("STARTTLS"));
    EXPECT_EQ(first["messages"].size(), 0u);
    if (allow) {
      ASSERT_TRUE(reply) << reply.error().Text();
      auto second = peer.Session();
      // The peer still refuses STARTTLS, so the retry gets through only because it never asks for
      // it.
      EXPECT_THAT(second["c2s"].get<std::string>(), Not(HasSubstr("STARTTLS")));
      EXPECT_EQ(second["messages"].size(), 1u);
    } else {
      ASSERT_FALSE(reply);
      const smtpclient::ReplyError* re =
          smtpclient::AsReplyError(reply.error());
      // The reply must arrive untraced, or AsReplyError could not give the caller its code.
      ASSERT_NE(re, nullptr) << reply.error().Text();
      EXPECT_EQ(re->Code(), 454);
    }
  }
}

TEST(SendMailTest, APermanentRefusalKeepsItsCode) {
  Peer peer("plain");
  auto reply =
      SendMail(To(peer), "a@example.test", "reject@example.org", kMessage);
  ASSERT_FALSE(reply);
  const smtpclient::ReplyError* re = smtpclient::AsReplyError(reply.error());
  ASSERT_NE(re, nullptr) << reply.error().Text();
  // The refusal comes at RCPT, before any content is sent, so the peer has recorded no message.
  EXPECT_EQ(re->Code(), 550);
  EXPECT_EQ(peer.Session()["messages"].size(), 0u);
}

TEST(SendMailTest, Credentials) {
  {
    SCOPED_TRACE("AUTH PLAIN used");
    Peer peer("plain");
    Transaction t = To(peer);
    t.credentials = Credentials{"user@example.test", "secret pass"};
    auto reply = SendMail(t, "a@example.test", "b@example.org", kMessage);
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_THAT(peer.Session()["c2s"].get<std::string>(),
                HasSubstr("AUTH PLAIN"));
  }
  {
    SCOPED_TRACE("no AUTH offered");
    Peer peer("ehlo502");
    Transaction t = To(peer);
    t.credentials = Credentials{"user@example.test", "secret pass"};
    auto reply = SendMail(t, "a@example.test", "b@example.org", kMessage);
    ASSERT_FALSE(reply);
    // SendMail raises this error itself, without a server reply, so the text is checked and not a
    // code.
    EXPECT_THAT(reply.error().Text(),
                HasSubstr("smtp: server doesn't support AUTH"));
  }
  {
    SCOPED_TRACE("an untrusted certificate is refused before AUTH");
    Peer peer("starttls");
    Transaction t = To(peer);
    // Credentials turn on the certificate check, and the handshake fails. As allow_plain is off
    // there is no second connection, so the password never leaves the client.
    t.credentials = Credentials{"user@example.test", "secret pass"};
    auto reply = SendMail(t, "a@example.test", "b@example.org", kMessage);
    ASSERT_FALSE(reply);
    EXPECT_THAT(peer.Session()["c2s"].get<std::string>(),
                Not(HasSubstr("AUTH")));
  }
}

TEST(TlsMinVersionTest, Table) {
  // The empty setting and the unknown texts differ: the first gives 1.2, while "1.1" and "tls1.2"
  // give "".
  for (auto [setting, want] : {std::pair{"", "1.2"},
                               {"1.0", "1.0"},
                               {"1.2", "1.2"},
                               {"1.3", "1.3"},
                               {"1.1", ""},
                               {"tls1.2", ""}}) {
    EXPECT_EQ(TlsMinVersion(setting), want) << setting;
  }
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
