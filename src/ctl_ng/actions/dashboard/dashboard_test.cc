/*
 * Renders the dashboard and the profile page from first-run settings and checks the markup as
 * text. The fixture puts a wrapper around the settings database into the environment, so a test
 * can make the read of a chosen key fail and see what the page does with it. TLS is switched on by
 * creating the certificate and key files whose paths the fixture has stored beforehand. Those
 * files and a generated DKIM key stay for the rest of a test, so the steps go from the plain state
 * to the richer one.
 */
#include "ctl_ng/actions/dashboard/dashboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ctl_ng/actions/profile/profile.h"
#include "dkim/dkim.h"
#include "lib/htmlbuilder/node.h"
#include "lib/vornsettings/settings.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::dashboard {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// First-run settings and one domain bound to the maildir storage, whose
// plugin is not loaded (so it tells no host); reads can be made to fail.
class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wrapper goes in before the first write, so the writes below and the later reads of the
    // pages use the same store. The setters return an error that tests true when set, hence
    // ASSERT_FALSE for success.
    env.values().Settings = db;
    env.values().Plugins = std::make_shared<types::PluginPool>();
    ASSERT_FALSE(vornsettings::InitSettings(ctx()));
    ASSERT_FALSE(db->SetStringList(ctx(), "MailStorages", {"d.test"}));
    ASSERT_FALSE(db->SetString(ctx(), "MailStorages|d.test|PluginName",
                               "maildirStorage"));
    ASSERT_FALSE(
        db->SetString(ctx(), "MailStorages|d.test|PluginDesc", "Maildir"));
    // The paths are stored but no file is made, so each test starts without TLS until it calls
    // MakeCertFiles.
    const auto& enc = vornsettings::FromContext(ctx()).TransportEnc;
    ASSERT_FALSE(enc.SslCert.Set(ctx(), (dir / "cert.pem").string()));
    ASSERT_FALSE(enc.SslKey.Set(ctx(), (dir / "key.pem").string()));
  }

  const context::Context& ctx() { return env.ctx(); }
  // Only their presence counts.
  void MakeCertFiles() {
    std::ofstream(dir / "cert.pem") << "cert";
    std::ofstream(dir / "key.pem") << "key";
  }
  // A failed block is recorded as a test failure and gives an empty text, so the missing result is
  // not dereferenced.
  std::string Dns() {
    auto block = GetDnsBlock(ctx());
    EXPECT_TRUE(block) << block.error().Text();
    return block ? block->Html(0) : "";
  }

  // Members are built in the order of declaration: db wraps the store that env already holds and
  // dir is asked of env, so env has to stay first.
  testing::SqliteSettingsEnv env;
  std::shared_ptr<testing::RecordingDb> db =
      std::make_shared<testing::RecordingDb>(env.values().Settings);
  fs::path dir = env.dir();
};

// The bracket before the text and the closing tag after it pin both ends, so a match covers the
// whole content of the area, with no record more or less.
std::string Area(const std::string& text) {
  return ">" + htmlbuilder::Escape(text) + "</textarea>";
}

// Takes one domain through three states: neither key nor TLS, then a key, whose TXT text appears
// between the _dmarc and imap records, then TLS as well, which adds two records at the end.
TEST_F(DashboardTest, DnsLinesFollowTheKeyAndTls) {
  const std::string base =
      "d.test.           \tIN\tMX\t10\tmail.example.com.\n"
      "d.test.           \tIN\tTXT\t\"v=spf1 mx -all\"\n"
      "_dmarc.d.test.    \tIN\tTXT\t\"v=DMARC1; p=quarantine; "
      "rua=mailto:abuse@d.test\"\n";
  const std::string rest =
      "imap.d.test.      \tIN\tCNAME\tmail.example.com.\n"
      "smtp.d.test.      \tIN\tCNAME\tmail.example.com.\n"
      "_smtp._tcp.d.test.\tIN\tSRV\t10\t0\t25\tmail.example.com.";
  // Starts with a line break because `rest` ends without one: the block puts breaks between
  // records, not after the last.
  const std::string secure =
      "\n_smtps._tcp.d.test.   \tIN\tSRV\t0\t0\t465\tmail.example.com."
      "\n_imaps._tcp.d.test.   \tIN\tSRV\t0\t0\t993\tmail.example.com.";
  EXPECT_THAT(Dns(), HasSubstr(Area(base + rest)));

  ASSERT_FALSE(
      dkim::GenereateNewDkimKeyForDomain(ctx(), "d.test", "sel", 1024));
  // The key is random, so the expected text is read back from the store instead of being written
  // out here.
  auto txt = dkim::GetDnsTxt(ctx(), "d.test");
  ASSERT_TRUE(txt);
  EXPECT_THAT(Dns(), HasSubstr(Area(base + *txt + "\n" + rest)));

  MakeCertFiles();
  std::string html = Dns();
  EXPECT_THAT(html, HasSubstr(Area(base + *txt + "\n" + rest + secure)));
  // No calendar or address-book service records (a random key's text may
  // hold "dav" anywhere).
  EXPECT_THAT(html, Not(HasSubstr("davs._tcp")));
}

// The texts of rendered markup, in order, without the tags.
std::vector<std::string> Texts(const std::string& html) {
  std::vector<std::string> texts;
  std::string current;
  bool in_tag = false;
  auto flush = [&] {
    // Trims spaces and line breaks at both ends and drops a run made of nothing else. For "
    // \nServer \n" the first kept index is 2 and the last is 7, so substr(2, 6) gives "Server".
    auto first = current.find_first_not_of(" \n");
    if (first != std::string::npos) {
      texts.push_back(
          current.substr(first, current.find_last_not_of(" \n") - first + 1));
    }
    current.clear();
  };
  for (char ch : html) {
    if (ch == '<') {
      flush();
      in_tag = true;
    } else if (ch == '>') {
      in_tag = false;
    } else if (!in_tag) {
      current += ch;
    }
  }
  // Text after the last tag has no following '<' to end it.
  flush();
  return texts;
}

// The texts expected of one protocol's row. Without TLS the encryption cell is empty and Texts
// yields nothing for it, so "SSL/TLS" is expected only with TLS; an empty `login` stands for the
// missing login row.
std::vector<std::string> ClientTable(const std::string& proto,
                                     const std::string& port, bool tls,
                                     const std::string& login) {
  std::vector<std::string> texts = {proto,  "Server", "mail.example.com",
                                    "Port", port,     "Шифрование"};
  if (tls) texts.push_back("SSL/TLS");
  texts.insert(texts.end(), {"Проверка подлинности", "Простой пароль / Логин"});
  if (!login.empty())
    texts.insert(texts.end(), {"Логин/Имя пользователя", login});
  return texts;
}

TEST_F(DashboardTest, MailBlockPortsAndLoginRow) {
  for (bool tls : {false, true}) {
    // The files stay once made, so the pass without TLS has to come first.
    if (tls) MakeCertFiles();
    for (const std::string user : {structs::kAdminName, "u@d.test"}) {
      std::string login = user == structs::kAdminName ? "" : user;
      auto block = GetMailBlock(ctx(), structs::Session{.User = user});
      ASSERT_TRUE(block);
      std::vector<std::string> want = {
          "Параметры подключения почтовых клиентов"};
      for (const auto& part :
           {ClientTable("IMAP", tls ? "993" : "143", tls, login),
            ClientTable("SMTP", tls ? "465" : "25", tls, login)}) {
        want.insert(want.end(), part.begin(), part.end());
      }
      EXPECT_EQ(Texts(block->Html(0)), want) << user << " tls=" << tls;
    }
  }
}

// A failed read in any block gives the error page alone; only the check of
// the certificate files is allowed to fail (no TLS then).
TEST_F(DashboardTest, FailedReadsGiveTheErrorPage) {
  struct Case {
    std::string key;
    // False where the page must appear in spite of the failed read.
    bool fails_page;
  };
  for (const Case& c : std::vector<Case>{
           {"SmtpQueue", true},
           {"MailStorages", true},
           {"UserDBProviders", true},
           {"MilterScan", true},
           {"IMAPListenPort", true},
           {"ServerName", true},
           {"dkim|d.test|dnsTxt", true},
           {"SslCert", false},
       }) {
    db->fail_read_when = [&](const std::string& k) { return k == c.key; };
    // A new capture for each case, so a line logged for one key is not counted for the next.
    testing::JournalCapture journal;
    structs::Session session{.User = structs::kAdminName, .IsAdmin = true};
    tk::Result page = Page(ctx(), &session, {});
    EXPECT_EQ(page.Title, c.fails_page ? "Ошибка" : "Информационная панель")
        << c.key;
    std::string html = page.Block.Html(0);
    // The SMTP queue is the first block. Its absence shows that rows built before the failure are
    // dropped: the DKIM text, for one, is read for the last block, when four rows are ready.
    EXPECT_EQ(html.find("Очередь SMTP") == std::string::npos, c.fails_page)
        << c.key;
    bool logged = false;
    for (const auto& [priority, line] : journal.lines()) {
      logged |=
          line.find("injected read failure of " + c.key) != std::string::npos;
    }
    // Works both ways: a failure that gives the error page must reach the journal, and the
    // tolerated one must leave no such line.
    EXPECT_EQ(logged, c.fails_page) << c.key;
  }
}

TEST_F(DashboardTest, Profile) {
  structs::Session session{.User = "u@d.test"};
  tk::Result page = profile::Page(ctx(), &session, {});
  EXPECT_EQ(page.Title, "Профиль пользователя: u@d.test");
  std::string html = page.Block.Html(0);
  EXPECT_THAT(html, HasSubstr("Параметры подключения почтовых клиентов"));
  EXPECT_THAT(html, Not(HasSubstr("Очередь SMTP")));

  db->fail_read_when = [](const std::string& k) {
    // No certificate files exist here, so the block reads the plain SMTP port, and failing this
    // key is enough to fail the profile page.
    return k == "SMTPListenPort";
  };
  EXPECT_EQ(profile::Page(ctx(), &session, {}).Title, "Ошибка");
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::dashboard
