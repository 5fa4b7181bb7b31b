/*
 * Tests SmtpSendMsg from signing to the notice in the queue. The fixture loads fake storage and
 * queue plugins and gives each of two sender domains its own storage, whose smart_host decides the
 * route. Three tests need no DNS; RoutesThroughDns makes a namespace with a DNS server and
 * certificates, then runs itself again inside, where CheckDnsRoutes goes through the routes. Peers
 * record what they received, and the signature is checked by a separate Python script.
 */
#include "plugin_smtpqueue_sqlitefiles/remote/send_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "dkim/dkim.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/rfc2047.h"
#include "lib/smtpclient/testdata/peer.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/settings.h"
#include "plugins/loader.h"
#include "plugins/smtpqueue/testing/fake_queue.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/netns_dns.h"
#include "testing/settings_db.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::remote {
namespace {

using smtpclient::testing::Peer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::vorn::testing::NetnsDns;

class SmtpSendMsgTest : public ::testing::Test {
 protected:
  // The order matters: the plugins are loaded first, since the two mail domains then refer to them
  // by name. An Error is true when something failed, hence EXPECT_FALSE around each call.
  SmtpSendMsgTest() {
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<vorn::testing::FakePlugin<>>(name, kind);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {store, relay, queue, other("udb", vorntypes::kUserDB),
              other("sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "example.test", .PluginName = "store"}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "relay.test", .PluginName = "relay"}));
    vornfuncs::MustSetString(ctx, "ServerName", "vorn.example.test");
    vornfuncs::MustSetBool(ctx, "AllowNotifyExternalUsers", false);
    // Notices to senders end up in this queue, where the tests read them from `queue->items`.
    vorntypes::CtxValues(ctx).SetQueue(queue);
  }

  void CheckDnsRoutes();

  // Declared before `ctx`, which refers into it: members are initialised in the order of their
  // declaration.
  testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<vorn::testing::FakeMailstorage> store =
      std::make_shared<vorn::testing::FakeMailstorage>("store");
  // The storage of a sender domain with a smart host.
  std::shared_ptr<vorn::testing::FakeMailstorage> relay =
      std::make_shared<vorn::testing::FakeMailstorage>("relay");
  std::shared_ptr<smtpqueue::testing::FakeQueue> queue =
      std::make_shared<smtpqueue::testing::FakeQueue>("queue");
};

// What a receiving server's DKIM check says of `message`, given the DNS TXT
// line of the signing key.
std::string DkimVerdict(const std::string& message, const std::string& line) {
  // mkdtemp writes the final name over the X's, so it needs a writable string and gives each call
  // a directory of its own.
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-sendmsg-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // Written byte for byte, because a changed line ending could break the signature.
  std::ofstream(dir / "msg.eml", std::ios::binary) << message;
  std::ofstream(dir / "line.txt") << line;
  // The exit code is ignored; callers compare the printed verdict with "ok\n", so a script that
  // fails to run shows up as a mismatch.
  auto [verdict, rc] = vorn::testing::Shell(
      "/usr/bin/python3 " VORN_DKIM_VERIFY " " + (dir / "msg.eml").string() +
      " " + (dir / "line.txt").string());
  std::filesystem::remove_all(dir);
  return verdict;
}

// The capital letter in the sender's domain is deliberate: the key and the storage are registered
// for "example.test", so signing and routing work only if the domain is lower-cased first.
vorntypes::DeliveryItem Item(const std::string& rcpt) {
  vorntypes::DeliveryItem item;
  item.MID = "m1";
  item.Sender = "a@Example.test";
  item.Rcpt = rcpt;
  item.Body =
      "From: a@example.test\r\nTo: b@example.org\r\nSubject: hi\r\n"
      "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nHello.\r\n";
  return item;
}

TEST_F(SmtpSendMsgTest, SignedMessageGoesToTheSmartHostWithAuth) {
  ASSERT_FALSE(
      dkim::GenereateNewDkimKeyForDomain(ctx, "example.test", "sel", 1024));
  // The DNS text of the public key, kept to check the signature of the received message below.
  auto line = dkim::GetDnsTxt(ctx, "example.test");
  ASSERT_TRUE(line);
  Peer peer("plain");
  // The peer listens on a port of its own, which the route has to take from the smart host's
  // settings.
  store->smart_host = vorntypes::SmartHost{"127.0.0.1", peer.port(),
                                           "user@example.test", "secret pass"};
  vorn::testing::JournalCapture journal;
  // A resolver that would time out: the smart host route asks no DNS.
  dns::Resolver resolver(
      dns::Options{{"127.0.0.1:1"}, std::chrono::milliseconds(50), 1});
  auto item = Item("b@example.org");
  commerr::Error err = SmtpSendMsg(ctx, item, resolver, {});
  ASSERT_FALSE(err) << err.Text();
  auto session = peer.Session();
  EXPECT_THAT(session["c2s"].get<std::string>(), HasSubstr("AUTH PLAIN"));
  ASSERT_EQ(session["messages"].size(), 1u);
  std::string content = session["messages"][0]["content"];
  // The signature has to be the first header of the message, above the ones it covers.
  EXPECT_THAT(content, ::testing::StartsWith("DKIM-Signature: "));
  EXPECT_THAT(journal.lines(),
              Contains(Pair(6,
                            "[SMTP queue MID=m1] => b@example.org over "
                            "smarthost [127.0.0.1] OK. SmartHost answer: "
                            "2.0.0 queued as 1234")));

  // Checks the message as the peer received it, so a change made on the way, after signing, would
  // be noticed too.
  EXPECT_EQ(DkimVerdict(content, *line), "ok\n");
}

TEST_F(SmtpSendMsgTest, SmartHostRefusalIsPermanentWithANotice) {
  Peer peer("plain");
  // Without a user and password no credentials are set, so the session must hold no AUTH command.
  store->smart_host = vorntypes::SmartHost{"127.0.0.1", peer.port(), "", ""};
  dns::Resolver resolver;
  auto item = Item("reject@example.org");
  std::string server, answer;
  commerr::Error outcome = SmtpSendMsg(
      ctx, item, resolver, [&](const std::string& s, const std::string& a) {
        server = s;
        answer = a;
        return commerr::Error();
      });
  EXPECT_EQ(outcome, vornerrors::ErrQueueSendmailPermanentError)
      << outcome.Text();
  // The leading space is right: a smart host has no separate name, so the part before the bracket
  // is empty.
  EXPECT_EQ(server, " [127.0.0.1]");
  EXPECT_EQ(answer, "(550) 5.1.1 rejected at RCPT");
  EXPECT_THAT(peer.Session()["c2s"].get<std::string>(),
              ::testing::Not(HasSubstr("AUTH")));
}

TEST_F(SmtpSendMsgTest, ASenderDomainThatIsNotLocalIsRefusedBeforeSending) {
  dns::Resolver resolver;
  auto item = Item("b@example.org");
  // No storage is registered for this domain. The error has to be a temporary one, not the
  // permanent error that stands for a refusal by the remote server.
  item.Sender = "a@elsewhere.example";
  commerr::Error err = SmtpSendMsg(ctx, item, resolver, {});
  ASSERT_TRUE(err);
  EXPECT_NE(err, vornerrors::ErrQueueSendmailPermanentError);
}

// mx-test.example: MX 10 mx1 (127.0.0.11, nobody there; ::1, a server)
// and 20 mx2. rej.example: MX mx1 only (its server refuses "reject@").
// plain.example and strict.example: MX tls (STARTTLS refused with 454).
// smart.mx-test.example: the smart host of relay.test, also the MX host of
// secure.example.
std::vector<std::string> DnsRecords() {
  return {
      "--local=/mx-test.example/rej.example/plain.example/strict.example/"
      "smartonly.example/secure.example/",
      "--mx-host=mx-test.example,mx1.mx-test.example,10",
      "--mx-host=mx-test.example,mx2.mx-test.example,20",
      "--mx-host=rej.example,mx1.mx-test.example,10",
      "--mx-host=plain.example,tls.mx-test.example,10",
      "--mx-host=strict.example,tls.mx-test.example,10",
      "--mx-host=secure.example,smart.mx-test.example,10",
      "--host-record=mx1.mx-test.example,127.0.0.11,::1",
      "--host-record=mx2.mx-test.example,127.0.0.12",
      "--host-record=tls.mx-test.example,127.0.0.16",
      "--host-record=smart.mx-test.example,127.0.0.20",
  };
}

// The decoded subject and body of a queued notice.
std::pair<std::string, std::string> NoticeTexts(const std::string& text) {
  // 11 is the length of the search text: 2 for the line break, 8 for "Subject:" and 1 for the
  // space.
  size_t subject = text.find("\r\nSubject: ") + 11;
  size_t end = text.find("\r\n\r\n");
  std::string b64;
  // The body is base64 broken into lines, and the breaks are dropped before decoding. Bad input
  // gives a marker text, so the comparison fails with a readable value.
  for (char c : text.substr(end + 4)) {
    if (c != '\r' && c != '\n') b64 += c;
  }
  return {helpers::DecodeRFC2047(
              text.substr(subject, text.find("\r\n", subject) - subject)),
          helpers::Base64Decode(b64).value_or("<bad base64>")};
}

// Must run inside the namespace. The blocks share the peers, the journal and the queue, so their
// order counts: each Session() call takes the next connection of its peer, and the checks on the
// number of notices rely on what ran before.
void SmtpSendMsgTest::CheckDnsRoutes() {
  ASSERT_FALSE(
      dkim::GenereateNewDkimKeyForDomain(ctx, "example.test", "sel", 1024));
  auto txt = dkim::GetDnsTxt(ctx, "example.test");
  ASSERT_TRUE(txt);
  // Only plain.example may fall back to clear text; strict.example has the same MX host and so
  // differs in nothing but this setting.
  ASSERT_FALSE(vornsettings::FromContext(ctx)
                   .Queue.SendMessages.AllowPlainTransferForDomains.Append(
                       ctx, {"plain.example"}));
  dns::Resolver resolver;
  vorn::testing::JournalCapture journal;
  auto line = [](const std::string& text) {
    return Pair(6, "[SMTP queue MID=m1] " + text);
  };
  Peer mx1("plain", "::1", 25);
  Peer tls("tls454", "127.0.0.16", 25);
  // Port 0 lets the system choose one, which the smart host's settings then name. The peer after
  // it needs port 25, because an MX record carries no port.
  Peer smart("starttls", "127.0.0.20", 0);
  Peer secure("starttls", "127.0.0.20", 25);
  {
    SCOPED_TRACE("MX hosts in order, each address in turn; DKIM signed");
    auto item = Item("b@mx-test.example");
    // The overload without a notice argument is used here, so a refusal is reported through the
    // queue.
    commerr::Error err = SmtpSendMsg(ctx, item, resolver);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_THAT(journal.lines(),
                Contains(line("=> b@mx-test.example to mx1.mx-test.example"
                              "(::1) OK. Remote server answer: 2.0.0 queued as "
                              "1234")));
    auto session = mx1.Session();
    ASSERT_EQ(session["messages"].size(), 1u);
    // Shows that the MX route sends the signed form as well, not just the smart host.
    EXPECT_EQ(DkimVerdict(session["messages"][0]["content"], *txt), "ok\n");
  }
  {
    SCOPED_TRACE("550 from the only reachable MX: permanent, with a notice");
    auto item = Item("reject@rej.example");
    EXPECT_EQ(SmtpSendMsg(ctx, item, resolver),
              vornerrors::ErrQueueSendmailPermanentError);
    mx1.Session();
    EXPECT_THAT(
        journal.lines(),
        Contains(line("=> reject@rej.example to mx1.mx-test.example "
                      "[::1] PERMANENT ERROR: 5.1.1 rejected at RCPT")));
    // Exactly one notice: the delivery before this one succeeded and queued nothing.
    ASSERT_EQ(queue->items.size(), 1u);
    // The notice goes to the address as the sender wrote it, capital letter included, while its
    // own sender uses the lower-case domain.
    EXPECT_EQ(queue->items[0].item.RcptEmail, "a@Example.test");
    EXPECT_EQ(queue->items[0].item.SenderEmail, "delivery-daemon@example.test");
    auto [subject, body] = NoticeTexts(queue->items[0].text);
    // In English: "Mail delivery error. Recipient server error." The body then names the
    // recipient's server and quotes its reply with the code.
    EXPECT_EQ(subject, "Ошибка доставки письма. Ошибка сервера получателя.");
    EXPECT_THAT(body, HasSubstr("Сервер получателя: mx1.mx-test.example [::1]\n"
                                "Сообщение сервера получателя: (550) 5.1.1 "
                                "rejected at RCPT\n"));
  }
  {
    SCOPED_TRACE("STARTTLS refused: clear text only for listed domains");
    auto item = Item("c@plain.example");
    commerr::Error err = SmtpSendMsg(ctx, item, resolver);
    ASSERT_FALSE(err) << err.Text();
    // Two connections for one delivery: the first ends at the refused STARTTLS without a message,
    // the second sends it in clear text.
    EXPECT_EQ(tls.Session()["messages"].size(), 0u);
    auto second = tls.Session();
    EXPECT_EQ(second["messages"].size(), 1u);
    EXPECT_THAT(second["c2s"].get<std::string>(), Not(HasSubstr("STARTTLS")));

    item = Item("c@strict.example");
    err = SmtpSendMsg(ctx, item, resolver);
    EXPECT_TRUE(err);
    // A 454 is a temporary reply, so the item may be tried again and the sender gets no notice.
    EXPECT_NE(err, vornerrors::ErrQueueSendmailPermanentError);
    // Both connections for plain.example have been taken above, so this record belongs to
    // strict.example.
    EXPECT_EQ(tls.Session()["messages"].size(), 0u);
    EXPECT_THAT(journal.lines(),
                Contains(line("=> c@strict.example to tls.mx-test.example "
                              "[127.0.0.16] FAIL: 454 4.7.0 TLS not available "
                              "now")));
  }
  {
    SCOPED_TRACE("STARTTLS with an MX host: its name as SNI");
    auto item = Item("e@secure.example");
    commerr::Error err = SmtpSendMsg(ctx, item, resolver);
    ASSERT_FALSE(err) << err.Text();
    auto session = secure.Session();
    EXPECT_TRUE(session["tls"]);
    // The name sent is that of the MX host, not the recipient's domain secure.example. Without
    // credentials the certificate need not be valid for it.
    EXPECT_EQ(session["sni"], "smart.mx-test.example");
    EXPECT_EQ(session["messages"].size(), 1u);
  }
  {
    SCOPED_TRACE("a smart host with a password: verified STARTTLS, AUTH");
    // With a password the certificate has to be valid for this name. That works because the outer
    // pass points SSL_CERT_FILE at the test's own CA.
    relay->smart_host =
        vorntypes::SmartHost{"smart.mx-test.example", smart.port(),
                             "user@example.test", "secret pass"};
    auto item = Item("d@smartonly.example");
    // This sender selects the `relay` storage, whereas the blocks above use `store`, which has no
    // smart host here and so leads to the MX hosts.
    item.Sender = "a@relay.test";
    commerr::Error err = SmtpSendMsg(ctx, item, resolver);
    ASSERT_FALSE(err) << err.Text();
    auto session = smart.Session();
    EXPECT_TRUE(session["tls"]);
    EXPECT_EQ(session["sni"], "smart.mx-test.example");
    EXPECT_THAT(session["c2s"].get<std::string>(), HasSubstr("AUTH PLAIN"));
    EXPECT_EQ(session["messages"].size(), 1u);
  }
  // Still the one notice from the 550: neither the deliveries nor the temporary failure have added
  // another.
  EXPECT_EQ(queue->items.size(), 1u);
}

// Certificates for the smart host's name, signed by a CA of the test's own.
std::string MakeCertificates(const std::filesystem::path& dir) {
  // Host name checks look at subjectAltName before the subject's CN, so the name has to be given
  // here too.
  std::ofstream(dir / "ext.cnf")
      << "subjectAltName=DNS:smart.mx-test.example\n";
  const std::string d = dir.string();
  const std::string ec =
      "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The order is fixed: the CA comes first, then the server's key and request, and the last
  // command needs the files of both to sign the certificate.
  for (const std::string& cmd : {
           "openssl req -x509 " + ec + " -days 1 -subj /CN=vorn-test-ca " +
               "-keyout " + d + "/ca.key -out " + d + "/ca.pem",
           "openssl req " + ec + " -subj /CN=smart.mx-test.example -keyout " +
               d + "/key.pem -out " + d + "/req.csr",
           "openssl x509 -req -in " + d + "/req.csr -CA " + d +
               "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 1 " +
               "-extfile " + d + "/ext.cnf -out " + d + "/cert.pem",
       }) {
    auto [out, rc] = vorn::testing::Shell(cmd);
    // Stops at the first command that fails and returns it with its output; an empty string means
    // that all files exist.
    if (rc != 0) return cmd + ": " + out;
  }
  return "";
}

TEST_F(SmtpSendMsgTest, RoutesThroughDns) {
  // True in the second pass, started by RunThisTestInside below; the return keeps it from making
  // another namespace.
  if (NetnsDns::IsInside()) {
    CheckDnsRoutes();
    return;
  }
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making a network namespace with a DNS server needs root";
  }
  NetnsDns ns("vorn-rmx", DnsRecords(), "mx1.mx-test.example");
  ASSERT_EQ(ns.Start(), "");
  // Has to happen before the second pass, whose environment names these files.
  ASSERT_EQ(MakeCertificates(ns.work()), "");
  const std::string d = ns.work().string();
  // {0} stands for the work directory in all three paths. OpenSSL reads SSL_CERT_FILE for the CAs
  // it accepts, and the peer gets its certificate and key from the other two.
  ns.RunThisTestInside(
      fmt::format("SSL_CERT_FILE={0}/ca.pem PEER_TLS_CERT={0}/cert.pem "
                  "PEER_TLS_KEY={0}/key.pem",
                  d));
  // The smart host route asked no MX records.
  std::ifstream log(ns.work() / "dnsmasq.log");
  std::string queries((std::istreambuf_iterator<char>(log)),
                      std::istreambuf_iterator<char>());
  // The control for the check after it: it shows that queries are logged at all, as an empty log
  // would satisfy the second check without proving anything.
  EXPECT_THAT(queries, HasSubstr("query[MX] mx-test.example"));
  EXPECT_THAT(queries, Not(HasSubstr("query[MX] smartonly.example")));
}

}  // namespace
}  // namespace vorn::plugin_smtpqueue_sqlitefiles::remote
