// The migration-mode pages over a real settings database. Delivery and
// reception under the stored settings are driven by the server's system
// tests.
#include "ctl_ng/actions/migrate/migrate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornsettings/settings.h"
#include "migration/migration.h"
#include "testing/journal_capture.h"
#include "testing/page_html.h"
#include "testing/settings_db.h"

namespace vorn::ctl_ng::actions::migrate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::PageHtml;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

// Gives each test a fresh settings database with three local domains and migration mode on. No
// domain migrates yet, so a test starts the migrations it needs through Post.
class MigratePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bound in this order, which is not byte order.
    for (const char* domain : {"c.test", "a.test", "b.test"}) {
      ASSERT_FALSE(vornfuncs::SetMailStorage(
          ctx, {.MailDomain = domain, .PluginName = "maildir"}));
    }
    // With the mode off ListPage answers with an error page, and a successful Post, which ends in
    // ListPage, could not be told by its title.
    vornsettings::FromContext(ctx).Srv.MigrationMode.MustSet(ctx, true);
  }
  Strings List(const std::string& key) {
    return gen.db->GetStringList(ctx, key).value();
  }
  std::string Str(const std::string& key) {
    return gen.db->GetString(ctx, key).value();
  }
  // Runs the real save. The title of the result tells the outcome: the list's title after a store,
  // the form's title after refused input, and "Ошибка" after an error.
  tk::Result Post(Params params) {
    return Save(ctx, &session, std::move(params));
  }

  // Declared before `ctx`, which refers into it: members are initialised in declaration order.
  testing::Generation gen;
  const Context& ctx = gen.ctx;
  structs::Session session;
};

// Follows the pages through a whole cycle: mode off, nothing migrating, two domains, all three,
// and one deleted again. Each step builds on the settings left by the one before, so the order of
// the blocks matters.
TEST_F(MigratePagesTest, ListAndFormFollowTheMigratingDomains) {
  vornsettings::FromContext(ctx).Srv.MigrationMode.MustSet(ctx, false);
  tk::Result off = ListPage(ctx, &session, {});
  EXPECT_EQ(off.Title, "Ошибка");
  EXPECT_THAT(off.Block.Html(0), HasSubstr("alert-danger"));
  EXPECT_THAT(off.Block.Html(0), HasSubstr("Режим миграции выключен"));
  EXPECT_THAT(off.Controls, IsEmpty());
  vornsettings::FromContext(ctx).Srv.MigrationMode.MustSet(ctx, true);

  std::string html = PageHtml(ListPage(ctx, &session, {}));
  EXPECT_THAT(html, HasSubstr("Нет настроенных параметров миграции"));
  EXPECT_THAT(html, HasSubstr("Добавить домен"));
  html = PageHtml(Edit(ctx, &session, {{"add", "true"}}));
  // The choice keeps the binding order, c.test before a.test, whereas the table is sorted.
  EXPECT_THAT(html, HasSubstr("<option value=\"c.test\">c.test</option>"
                              "<option value=\"a.test\">"));
  EXPECT_THAT(html, HasSubstr("name=\"add\" type=\"hidden\" value=\"true\""));

  // c.test is added first, so finding a.test above it in the table later shows the sorting and not
  // the order of adding. Each post names two mailboxes, which gives the count of 2 expected below.
  for (const char* domain : {"c.test", "a.test"}) {
    ASSERT_EQ(
        Post({{"mail_domain", domain},
              {"add", "true"},
              {"virtual_domain", std::string("v.") + domain},
              {"other_servers", "old"},
              {"local_emails", std::string("x@") + domain + "\ny@" + domain}})
            .Title,
        "Домены в режиме миграции")
        << domain;
  }
  html = PageHtml(ListPage(ctx, &session, {}));
  size_t a = html.find("<td>a.test</td><td>v.a.test</td><td>2</td>");
  ASSERT_NE(a, std::string::npos);
  // If c.test were absent, find would return npos, the largest size_t, and this would still hold;
  // the order is what is compared here.
  EXPECT_LT(a, html.find("<td>c.test</td>"));
  EXPECT_THAT(html, HasSubstr("Удалить параметры миграции домена a.test ?"));
  EXPECT_THAT(html, HasSubstr("Добавить домен"));
  // Only the domain that does not migrate is offered.
  html = PageHtml(Edit(ctx, &session, {{"add", "true"}}));
  EXPECT_THAT(html, HasSubstr("<option value=\"b.test\">b.test</option>"
                              "</select>"));

  // A domain's form shows its stored values, not posted ones.
  html = PageHtml(Edit(ctx, &session,
                   {{"mail_domain", "a.test"}, {"virtual_domain", "typed"}}));
  EXPECT_THAT(html, HasSubstr("<td>a.test<input name=\"mail_domain\""));
  EXPECT_THAT(html, HasSubstr("value=\"v.a.test\""));
  EXPECT_THAT(html, HasSubstr(">x@a.test\ny@a.test</textarea>"));
  // Without the "add" field the save treats the post as a change to a running migration.
  EXPECT_THAT(html, Not(HasSubstr("name=\"add\"")));

  // Takes the last free domain. Now 3 of 3 migrate, so the list drops its add button and the form
  // for a new migration has nothing to offer and ends in an error.
  ASSERT_EQ(Post({{"mail_domain", "b.test"},
                  {"add", "true"},
                  {"virtual_domain", "v.b.test"},
                  {"other_servers", "old"}})
                .Title,
            "Домены в режиме миграции");
  EXPECT_THAT(PageHtml(ListPage(ctx, &session, {})),
              Not(HasSubstr("Добавить домен")));
  EXPECT_EQ(Edit(ctx, &session, {{"add", "true"}}).Title, "Ошибка");

  // Forgets the writes of the posts above, so the list below holds only what Delete wrote.
  gen.db->writes.clear();
  ASSERT_EQ(Delete(ctx, &session, {{"mail_domain", "a.test"}}).Title,
            "Домены в режиме миграции");
  // ElementsAre fixes both the set and the order of the writes, with the Enabled key first. An
  // extra, missing or moved write fails here, including one to the reverse key that leads from the
  // virtual domain back to a.test.
  EXPECT_THAT(gen.db->writes, ElementsAre("MigrationMode|a.test|Enabled",
                                          "MigrationMode|Virtual2Dom|v.a.test",
                                          "MigrationMode|a.test|VirtualDomain",
                                          "MigrationMode|a.test|LocalEmails",
                                          "MigrationMode|a.test|OtherServers"));
  html = PageHtml(ListPage(ctx, &session, {}));
  EXPECT_THAT(html, Not(HasSubstr("<td>a.test</td>")));
  EXPECT_THAT(html, HasSubstr("Добавить домен"));
  EXPECT_EQ(Str("MigrationMode|Virtual2Dom|v.a.test"), "");
}

// Runs every bad input against both kinds of form, because they answer differently: a new
// migration shows the typed values again, a running one shows the stored values.
TEST_F(MigratePagesTest, RefusedInputAnswersOnTheFormAndWritesNothing) {
  // Leaves a.test as the only free domain, and makes v.c.test a virtual domain already taken by
  // c.test.
  for (const char* domain : {"b.test", "c.test"}) {
    ASSERT_EQ(Post({{"mail_domain", domain},
                    {"add", "true"},
                    {"virtual_domain", std::string("v.") + domain},
                    {"other_servers", "old"}})
                  .Title,
              "Домены в режиме миграции");
  }
  // Each row names the one message expected. "A.TEST" lower-cases to a local domain, and "
  // V.C.TEST " trims and lower-cases to the one c.test holds. The row with three bad fields shows
  // that the virtual domain is judged first. ":::" has no letter or digit, while "2001:db8::1" has
  // some but leaves no server to store. The mailboxes at other.test are well formed but belong to
  // another domain, so none remain from a text that was not empty.
  struct {
    const char* virtual_domain;
    const char* servers;
    const char* emails;
    const char* message;
  } cases[] = {
      {"-.-", "h", "", "Ошибка в виртуальном домене"},
      {"", "h", "", "Ошибка в виртуальном домене"},
      {"A.TEST", "h", "", "Ошибка в виртуальном домене"},
      {" V.C.TEST ", "h", "", "Ошибка в виртуальном домене"},
      {"v/x", "h", "", "Ошибка в виртуальном домене"},
      {"-.-", "", "bad", "Ошибка в виртуальном домене"},
      {"v", "", "", "Ошибка в списке серверов"},
      {"v", ":::", "", "Ошибка в списке серверов"},
      {"v", "2001:db8::1", "", "Ошибка в списке серверов"},
      {"v", "2001:db8::1\n\n2001:db8::2", "", "Ошибка в списке серверов"},
      {"v", "a:b:c", "", "Ошибка в списке серверов"},
      {"v", "h", "x@other.test\nY@Other.test",
       "Ошибка в списке адресов локальных ящиков"},
      {"v", "h", "not an address", "Ошибка в списке адресов локальных ящиков"},
  };
  // An empty "add" counts as no "add" at all, since the pages only ask whether the value is empty.
  for (const char* add : {"true", ""}) {
    // A new migration of a.test, or the migration of b.test.
    const std::string domain = *add ? "a.test" : "b.test";
    for (const auto& c : cases) {
      // Cleared for each case, as the two migrations set up above have already written to the
      // database.
      gen.db->writes.clear();
      tk::Result page = Post({{"mail_domain", domain},
                              {"add", add},
                              {"virtual_domain", c.virtual_domain},
                              {"other_servers", c.servers},
                              {"local_emails", c.emails}});
      std::string what = domain + " " + c.virtual_domain + " " + c.servers;
      // The form's title sets a refusal apart from a failure, whose page is titled "Ошибка".
      EXPECT_EQ(page.Title, "Параметры миграции") << what;
      std::string html = PageHtml(page);
      EXPECT_THAT(html, HasSubstr(c.message)) << what;
      EXPECT_THAT(gen.db->writes, IsEmpty()) << what;
      if (*add) {
        // The typed values again, with the chosen domain.
        EXPECT_THAT(
            html, HasSubstr("<option selected=\"selected\" value=\"a.test\">"))
            << what;
        EXPECT_THAT(html,
                    HasSubstr(std::string(">") + c.servers + "</textarea>"))
            << what;
      } else {
        // Edit reads b.test from the settings again, so the values stored at the start are shown
        // and the refused ones are gone.
        EXPECT_THAT(html, HasSubstr("value=\"v.b.test\"")) << what;
        EXPECT_THAT(html, HasSubstr(">old</textarea>")) << what;
      }
    }
  }
}

// Posts a mix of good and bad lines and checks what survives. Bad lines are dropped silently as
// long as one good line is left in the field; only a field with none left is refused, as the test
// above shows.
TEST_F(MigratePagesTest, PassingInputIsStoredInItsCleanForm) {
  ASSERT_EQ(Post({{"mail_domain", "a.test"},
                  {"add", "true"},
                  {"virtual_domain", " Old.A.Test "},
                  {"other_servers",
                   "h\r\n\r\nh:2525\n[2001:db8::1]:2525\n2001:db8::1\na:b:c"},
                  {"local_emails",
                   "A@a.test\na@a.test\r\nIvan <ivan@a.test>\nivan@A.TEST\n"
                   "z@other.test\nbroken line"}})
                .Title,
            "Домены в режиме миграции");
  // The pair is stored in both directions, domain to virtual domain and back, and both use the
  // trimmed, lower-cased name.
  EXPECT_EQ(Str("MigrationMode|a.test|VirtualDomain"), "old.a.test");
  EXPECT_EQ(Str("MigrationMode|Virtual2Dom|old.a.test"), "a.test");
  // The blank line, the IPv6 address without brackets and "a:b:c" are dropped. The same host with
  // and without a port counts as two entries, and the posted order is kept.
  EXPECT_THAT(List("MigrationMode|a.test|OtherServers"),
              ElementsAre("h", "h:2525", "[2001:db8::1]:2525"));
  EXPECT_THAT(List("MigrationMode|a.test|LocalEmails"),
              ElementsAre("a@a.test", "ivan@a.test"));
  EXPECT_THAT(PageHtml(ListPage(ctx, &session, {})),
              HasSubstr("<td>old.a.test</td><td>2</td>"));

  // An empty mailbox list is allowed; a new virtual domain frees the old.
  ASSERT_EQ(Post({{"mail_domain", "a.test"},
                  {"virtual_domain", "new.a.test"},
                  {"other_servers", "h"}})
                .Title,
            "Домены в режиме миграции");
  // The post above had no "add", so it changed the running migration. The old reverse key reads
  // empty, the new one leads to a.test, and the field left out of the post cleared the mailbox
  // list that held two addresses.
  EXPECT_EQ(Str("MigrationMode|Virtual2Dom|old.a.test"), "");
  EXPECT_EQ(Str("MigrationMode|Virtual2Dom|new.a.test"), "a.test");
  EXPECT_THAT(List("MigrationMode|a.test|LocalEmails"), IsEmpty());
}

// Checks that Edit and Save hold a domain to the same rule: it must be local, and must migrate or
// not migrate as the "add" field implies.
TEST_F(MigratePagesTest, OnlyLocalDomainsInTheRightStateAreTaken) {
  ASSERT_EQ(Post({{"mail_domain", "b.test"},
                  {"add", "true"},
                  {"virtual_domain", "v.b.test"},
                  {"other_servers", "old"}})
                .Title,
            "Домены в режиме миграции");
  // `page` lets one loop drive both Edit and Save, and `debug` is the reason expected in the
  // journal. The save without a domain leaves the name blank, hence the two spaces in its message.
  // Edit has no such case, since without a domain it opens the form for a new migration.
  struct {
    const char* name;
    tk::Result (*page)(const Context&, structs::Session*, Params);
    Params params;
    const char* debug;
  } cases[] = {
      {"edit of a domain that does not migrate",
       Edit,
       {{"mail_domain", "a.test"}},
       "domain a.test not enabled for migration"},
      {"edit of a new migration of a migrating domain",
       Edit,
       {{"mail_domain", "b.test"}, {"add", "true"}},
       "domain b.test already enabled for migration"},
      {"edit of a domain that is not local",
       Edit,
       {{"mail_domain", "x.test"}},
       "domain x.test is not a local domain"},
      {"save of a domain that is not local",
       Save,
       {{"mail_domain", "x.test"}, {"add", "true"}},
       "domain x.test is not a local domain"},
      {"save without a domain",
       Save,
       {{"add", "true"}},
       "domain  is not a local domain"},
      {"save of a domain that does not migrate",
       Save,
       {{"mail_domain", "a.test"}},
       "domain a.test not enabled for migration"},
      {"save of a new migration of a migrating domain",
       Save,
       {{"mail_domain", "b.test"}, {"add", "true"}},
       "domain b.test already enabled for migration"},
  };
  for (auto& c : cases) {
    Params params = c.params;
    // Adds a virtual domain and a server to each case, so that the domain itself is what the page
    // objects to. insert leaves the fields a case already has as they are.
    params.insert({{"virtual_domain", "v"}, {"other_servers", "h"}});
    // A new capture for each case, so a message left by the case before cannot satisfy the check.
    testing::JournalCapture journal;
    gen.db->writes.clear();
    EXPECT_EQ(c.page(ctx, &session, params).Title, "Ошибка") << c.name;
    EXPECT_THAT(gen.db->writes, IsEmpty()) << c.name;
    ASSERT_FALSE(journal.lines().empty()) << c.name;
    // The page is checked only for its error title; the exact reason is looked for in the last
    // journal line.
    EXPECT_THAT(journal.lines().back().second, HasSubstr(c.debug)) << c.name;
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::migrate
