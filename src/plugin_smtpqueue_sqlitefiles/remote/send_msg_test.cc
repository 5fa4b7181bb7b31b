#include "plugin_smtpqueue_sqlitefiles/remote/send_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "dkim/dkim.h"
#include "lib/smtp/testdata/peer.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/settings_keys.h"
#include "lib/vornsettings/testing/settings_db.h"
#include "plugins/registry.h"
#include "testing/fake_mailstorage.h"
#include "testing/journal_capture.h"
#include "testing/netns_dns.h"

namespace vorn::queuelite::remote {
namespace {

using smtp::testing::Peer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;

class SmtpSendMsgTest : public ::testing::Test {
 protected:
  SmtpSendMsgTest() {
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<vorn::testing::FakePlugin<>>(name, kind);
    };
    EXPECT_FALSE(
        plugins::LoadPlugins(ctx, {store, other("udb", vorntypes::kUserDB),
                                   other("queue", vorntypes::kSmtpQueue),
                                   other("sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "example.test", .PluginName = "store"}));
    vornfuncs::MustSetString(ctx, "ServerName", "vorn.example.test");
  }

  vornsettings::testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<vorn::testing::FakeMailstorage> store =
      std::make_shared<vorn::testing::FakeMailstorage>("store");
};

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
  auto line = dkim::GetDnsTxt(ctx, "example.test");
  ASSERT_TRUE(line);
  Peer peer("plain");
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
  EXPECT_THAT(content, ::testing::StartsWith("DKIM-Signature: "));
  EXPECT_THAT(journal.lines(),
              Contains(Pair(6,
                            "[SMTP queue MID=m1] => b@example.org over "
                            "smarthost [127.0.0.1] OK. SmartHost answer: "
                            "2.0.0 queued as 1234")));

  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vorn-sendmsg-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  std::ofstream(dir / "msg.eml", std::ios::binary) << content;
  std::ofstream(dir / "line.txt") << *line;
  auto [verdict, rc] = vorn::testing::Shell(
      "/usr/bin/python3 " VORN_DKIM_VERIFY " " + (dir / "msg.eml").string() +
      " " + (dir / "line.txt").string());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(verdict, "ok\n");
}

TEST_F(SmtpSendMsgTest, SmartHostRefusalIsPermanentWithANotice) {
  Peer peer("plain");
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
  EXPECT_EQ(server, " [127.0.0.1]");
  EXPECT_EQ(answer, "(550) 5.1.1 rejected at RCPT");
  EXPECT_THAT(peer.Session()["c2s"].get<std::string>(),
              ::testing::Not(HasSubstr("AUTH")));
}

TEST_F(SmtpSendMsgTest, ASenderDomainThatIsNotLocalIsRefusedBeforeSending) {
  dns::Resolver resolver;
  auto item = Item("b@example.org");
  item.Sender = "a@elsewhere.example";
  commerr::Error err = SmtpSendMsg(ctx, item, resolver, {});
  ASSERT_TRUE(err);
  EXPECT_NE(err, vornerrors::ErrQueueSendmailPermanentError);
}

}  // namespace
}  // namespace vorn::queuelite::remote
