// The access-list pages over a real settings database whose reads and
// writes the test can make fail. The pages' texts and the store's rules
// through them are shown by the server's system tests.
#include "ctl_ng/actions/smtp_acl/smtp_acl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "smtpacl/smtpacl.h"
#include "testing/journal_capture.h"
#include "testing/settings_db.h"

namespace vorn::ctl_ng::actions::smtp_acl {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SmtpAclPagesTest : public ::testing::Test {
 protected:
  testing::Generation gen;
  const Context& ctx = gen.ctx;
  std::shared_ptr<testing::RecordingDb>& db = gen.db;
  Session session;

  std::vector<std::string> Stored(const std::string& key) {
    return db->GetStringList(ctx, key).value();
  }
  // The debug line of an error page.
  std::string ErrorOf(const tk::Result& page,
                      testing::JournalCapture& journal) {
    EXPECT_EQ(page.Title, "Ошибка");
    EXPECT_THAT(page.Block.Html(0), HasSubstr("ошибка сервера"));
    EXPECT_TRUE(page.Controls.empty());
    auto lines = journal.lines();
    return lines.empty() ? "" : lines.back().second;
  }
};

TEST_F(SmtpAclPagesTest, EntriesAreEscapedOnceInTextAndButton) {
  ASSERT_FALSE(smtpacl::BlacklistIP(ctx, "<b>&\"x\""));
  tk::Result page = BlackListIPs(ctx, &session, {});
  std::string html = page.Block.Html(0);
  EXPECT_THAT(html, HasSubstr("<td>&lt;b&gt;&amp;&#34;x&#34;</td>"));
  EXPECT_THAT(html, HasSubstr("<input name=\"ip\" type=\"hidden\" "
                              "value=\"&lt;b&gt;&amp;&#34;x&#34;\" />"));
  EXPECT_THAT(html, HasSubstr("value=\"unblacklist_ip\""));
}

TEST_F(SmtpAclPagesTest, StoreFailuresShowTheErrorPage) {
  using Page = tk::Result (*)(const Context&, Session*, Params);
  struct {
    const char* name;
    Page page;
    Params params;
    const char* fail_read;  // a key whose read fails
    bool fail_write;        // every write fails
    const char* debug;
  } cases[] = {
      {"list unreadable",
       WhiteListEmails,
       {},
       smtpacl::kSenderWhitelistKey,
       false,
       "injected read failure of smtp_whitelist|sender"},
      {"control character",
       WhitelistEmail,
       {{"email", "a\tb@x.test"}},
       nullptr,
       false,
       "access list value holds control characters"},
      {"line feed",
       BlacklistIP,
       {{"ip", "10.0.0.1\n"}},
       nullptr,
       false,
       "access list value holds control characters"},
      {"write fails on adding",
       BlacklistIP,
       {{"ip", "10.0.0.1"}},
       nullptr,
       true,
       "injected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->fail_read_when = [&](const std::string& key) {
      return c.fail_read != nullptr && key == c.fail_read;
    };
    db->fail_when = [&](size_t, const std::string&) { return c.fail_write; };
    db->writes.clear();
    testing::JournalCapture journal;
    EXPECT_THAT(ErrorOf(c.page(ctx, &session, c.params), journal),
                HasSubstr(c.debug));
    // A refused value is refused before anything is written.
    if (!c.fail_read && !c.fail_write) {
      EXPECT_THAT(db->writes, IsEmpty());
    }
  }
  db->fail_read_when = nullptr;
  db->fail_when = nullptr;
  for (const char* key :
       {smtpacl::kIPWhitelistKey, smtpacl::kIPBlacklistKey,
        smtpacl::kSenderWhitelistKey, smtpacl::kSenderBlacklistKey}) {
    EXPECT_THAT(Stored(key), IsEmpty()) << key;
  }
}

// No address or sender pattern is longer than any address: a longer value
// is refused on the list's page, naming its column, and never stored.
TEST_F(SmtpAclPagesTest, ValuesLongerThanAnAddressAreRefusedOnTheList) {
  using Page = tk::Result (*)(const Context&, Session*, Params);
  struct {
    Page page;
    const char* field;
    const char* key;
    const char* refusal;
  } cases[] = {
      {WhitelistIP, "ip", smtpacl::kIPWhitelistKey,
       "Поле «IP сервера отправителя»: не длиннее 320 знаков"},
      {BlacklistEmail, "email", smtpacl::kSenderBlacklistKey,
       "Поле «email отправителя»: не длиннее 320 знаков"},
      {UnBlacklistIP, "ip", smtpacl::kIPBlacklistKey,
       "Поле «IP сервера отправителя»: не длиннее 320 знаков"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string longer = std::string(314, 'a') + "@b.test";
    db->writes.clear();
    tk::Result page = c.page(ctx, &session, {{c.field, longer}});
    std::string html = page.Block.Html(0);
    EXPECT_THAT(html, HasSubstr(c.refusal));
    EXPECT_EQ(html.find(longer), std::string::npos);
    EXPECT_THAT(db->writes, IsEmpty());
  }
  // An address of the longest kind is listed.
  const std::string longest = std::string(313, 'a') + "@b.test";
  EXPECT_EQ(WhitelistEmail(ctx, &session, {{"email", longest}}).Title,
            "Белый список email отправителей");
  EXPECT_EQ(Stored(smtpacl::kSenderWhitelistKey),
            std::vector<std::string>{longest});
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::smtp_acl
