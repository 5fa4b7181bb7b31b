// The DKIM key pages over a real settings database and the real key store.
// Chromium, the published key and the whole console are driven by the
// server's system tests.
#include "ctl_ng/actions/dkim/dkim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dkim/dkim.h"
#include "lib/vornfuncs/mail_storages.h"
#include "testing/journal_capture.h"
#include "testing/page_html.h"
#include "testing/settings_db.h"

namespace vorn::ctl_ng::actions::dkim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PageHtml;

namespace keys = ::vorn::dkim;

// Calls the page functions directly and checks both the page they return and what is left in the
// settings database.
class DkimPagesTest : public ::testing::Test {
 protected:
  // Bound in this order, which is not byte order.
  void Bind(std::initializer_list<const char*> domains) {
    for (const char* domain : domains) {
      // ASSERT_FALSE leaves only this helper on failure, not the test that called it.
      ASSERT_FALSE(vornfuncs::SetMailStorage(
          ctx, {.MailDomain = domain, .PluginName = "maildir"}));
    }
  }
  // Reads the stored private key straight from the database, so a test can tell whether a key was
  // replaced.
  std::string Pem(const std::string& domain) {
    return gen.db->GetString(ctx, "dkim|" + domain + "|privateKeyPem").value();
  }

  // `ctx` refers into `gen`, so `gen` has to be declared, and thus built, first.
  testing::Generation gen;
  const Context& ctx = gen.ctx;
  structs::Session session;
};

// Follows three domains from no keys to a key for each and back to one without. The steps build on
// each other: which domains the form offers and whether the list has its add button depend on the
// keys made so far.
TEST_F(DkimPagesTest, ListInByteOrderAndFormInBindingOrder) {
  Bind({"c.test", "a.test", "b.test"});
  tk::Result empty = ListPage(ctx, &session, {});
  EXPECT_THAT(PageHtml(empty), HasSubstr("Нет существующих ключей DKIM"));
  EXPECT_THAT(PageHtml(empty), HasSubstr("Добавить ключ DKIM"));

  tk::Result form = GenPage(ctx, &session, {});
  std::string html = PageHtml(form);
  EXPECT_EQ(form.Title, "Создать ключ DKIM");
  // The form keeps the binding order c, a, b and preselects the first, unlike the list, which is
  // sorted.
  EXPECT_THAT(html,
              HasSubstr("<option selected=\"selected\" value=\"c.test\">c.test"
                        "</option><option value=\"a.test\">a.test"
                        "</option><option value=\"b.test\">"));
  EXPECT_THAT(html,
              HasSubstr("name=\"selector\" type=\"text\" value=\"mail\""));
  EXPECT_THAT(html, HasSubstr("min=\"1024\" name=\"bits\" type=\"number\" "
                              "value=\"1024\""));

  // Keys are made for c.test before a.test, so neither the binding order nor the order of creation
  // would explain a list that starts with a.test.
  for (const char* domain : {"c.test", "a.test"}) {
    tk::Result list =
        Save(ctx, &session,
             {{"mail_domain", domain}, {"selector", "s1"}, {"bits", "1024"}});
    // A successful save answers with the list page, so the title alone tells success from a
    // refusal.
    ASSERT_EQ(list.Title, "Ключи DKIM") << domain;
  }
  html = PageHtml(ListPage(ctx, &session, {}));
  // The quotation mark of the TXT record is escaped in the page, hence &#34; in the expected text.
  size_t a = html.find("s1._domainkey.a.test.\tIN\tTXT\t&#34;v=DKIM1;");
  size_t c = html.find("s1._domainkey.c.test.\tIN\tTXT\t&#34;v=DKIM1;");
  ASSERT_NE(a, std::string::npos) << html;
  EXPECT_LT(a, c);
  EXPECT_THAT(html, HasSubstr("Удалить DKIM домена a.test ?"));
  // b.test is bound but has no key yet, so the list must not name it.
  EXPECT_THAT(html, Not(HasSubstr("b.test")));
  EXPECT_THAT(html, HasSubstr("Добавить ключ DKIM"));
  EXPECT_THAT(html, Not(HasSubstr("PRIVATE KEY")));
  // Only the keyless domain is offered, chosen.
  EXPECT_THAT(
      PageHtml(GenPage(ctx, &session, {})),
      HasSubstr("<option selected=\"selected\" value=\"b.test\">b.test</option>"
                "</select>"));

  // Regenerating names the domain as text, with its selector and the
  // smallest size whatever the current one.
  ASSERT_FALSE(keys::GenereateNewDkimKeyForDomain(ctx, "a.test", "s2", 2048));
  // Posting a domain asks for the form of an existing key: the name is fixed and travels in a
  // hidden field, so there is nothing to select. The 2048-bit key made above shows that the form
  // offers 1024 and not the current size.
  html = PageHtml(GenPage(ctx, &session, {{"mail_domain", "a.test"}}));
  EXPECT_THAT(html, HasSubstr("<td>a.test<input name=\"mail_domain\" "
                              "type=\"hidden\" value=\"a.test\" />"));
  EXPECT_THAT(html, Not(HasSubstr("<select")));
  EXPECT_THAT(html, HasSubstr("value=\"s2\""));
  EXPECT_THAT(html, HasSubstr("value=\"1024\""));

  // The last keyless domain gets its key, so the list below has no domain left to offer a button
  // for.
  ASSERT_EQ(
      Save(ctx, &session,
           {{"mail_domain", "b.test"}, {"bits", "1024"}, {"selector", "mail"}})
          .Title,
      "Ключи DKIM");
  html = PageHtml(ListPage(ctx, &session, {}));
  EXPECT_THAT(html, Not(HasSubstr("Добавить ключ DKIM")));
  // A form reached all the same offers nothing.
  EXPECT_THAT(PageHtml(GenPage(ctx, &session, {})),
              HasSubstr("<select class=\"form-control\" name=\"mail_domain\">"
                        "</select>"));

  // Deleting answers with the list as well, and a.test becomes a domain that can be given a key
  // again.
  ASSERT_EQ(Delete(ctx, &session, {{"mail_domain", "a.test"}}).Title,
            "Ключи DKIM");
  html = PageHtml(ListPage(ctx, &session, {}));
  EXPECT_THAT(html, Not(HasSubstr("a.test")));
  EXPECT_THAT(html, HasSubstr("Добавить ключ DKIM"));
}

// Each case must leave the stored key untouched, whether the refusal comes back on the form or as
// the error page. The key is made first, so that a save which replaced it too early would show as
// a changed PEM text.
TEST_F(DkimPagesTest, RefusedSavesKeepTheStoredKey) {
  Bind({"d.test"});
  ASSERT_FALSE(keys::GenereateNewDkimKeyForDomain(ctx, "d.test", "mail", 1024));
  const std::string pem = Pem("d.test");
  const std::string bits_need =
      "Поле «Размер ключа в битах»: нужно целое число от 1024 до 4096";
  const std::string selector_empty =
      "Поле «Селектор»: значение не может быть пустым";
  // Typing mistakes come back on the form, naming the field; a domain that
  // is not served here is the error page.
  struct {
    const char* domain;
    const char* selector;
    const char* bits;
    std::string refusal;  // empty: the error page with `debug`
    const char* debug;
  } cases[] = {
      {"d.test", "mail", "abc", bits_need, ""},
      {"d.test", "mail", "", bits_need, ""},
      {"d.test", "mail", " 2048", bits_need, ""},
      {"d.test", "mail", "512", bits_need, ""},
      {"d.test", "mail", "8192", bits_need, ""},
      {"d.test", "mail", "99999999999", bits_need, ""},
      {"d.test", "", "1024", selector_empty, ""},
      {"d.test", "ma_il", "1024",
       "Поле «Селектор»: нужно имя DNS из латинских букв, цифр, «-» и «.»", ""},
      {"other.test", "mail", "1024", "",
       "domain other.test is not a local domain"},
      {"D.test", "mail", "1024", "", "domain D.test is not a local domain"},
  };
  // The size cases cover text, nothing, a leading space, both sides of the range 1024 to 4096, and
  // 99999999999, which does not fit in 32 bits. "D.test" differs from the bound domain in case
  // alone and is still refused as not local.
  for (const auto& c : cases) {
    testing::JournalCapture journal;
    tk::Result page = Save(ctx, &session,
                           {{"mail_domain", c.domain},
                            {"selector", c.selector},
                            {"bits", c.bits}});
    // Compared in each round, before the branch, so it holds for both kinds of refusal.
    EXPECT_EQ(Pem("d.test"), pem) << c.bits;
    if (c.refusal.empty()) {
      EXPECT_EQ(page.Title, "Ошибка") << c.domain;
      ASSERT_FALSE(journal.lines().empty());
      // The page shows only the general error title; the reason is looked for in the last journal
      // line.
      EXPECT_THAT(journal.lines().back().second, HasSubstr(c.debug));
      continue;
    }
    EXPECT_EQ(page.Title, "Создать ключ DKIM") << c.bits << c.selector;
    std::string html = page.Block.Html(0);
    EXPECT_THAT(html, HasSubstr(c.refusal)) << c.bits << c.selector;
    // The form must return what was typed, even a wrong value, so the user can correct it instead
    // of starting again.
    EXPECT_THAT(html, HasSubstr(std::string("value=\"") + c.bits + "\""));
    EXPECT_THAT(html, HasSubstr(std::string("value=\"") + c.selector + "\""));
  }
  // An unset key reads as an empty string: the refused save for a foreign domain has stored
  // nothing under its name.
  EXPECT_EQ(gen.db->GetString(ctx, "dkim|other.test|privateKeyPem").value(),
            "");
}

TEST_F(DkimPagesTest, FailuresShowTheErrorPage) {
  Bind({"a.test", "b.test"});
  // Regenerating a domain without a key.
  EXPECT_EQ(GenPage(ctx, &session, {{"mail_domain", "a.test"}}).Title,
            "Ошибка");
  // A lookup that fails otherwise for one domain fails the whole page.
  gen.db->fail_read_when = [](const std::string& key) {
    // Only b.test's record fails, while a.test is plainly without a key. This separates "no key",
    // which the pages accept, from a failed read, which they must not take for it.
    return key == "dkim|b.test|dnsTxt";
  };
  EXPECT_EQ(ListPage(ctx, &session, {}).Title, "Ошибка");
  // The form needs the same lookup to find the domains without a key, so it fails too instead of
  // offering b.test.
  EXPECT_EQ(GenPage(ctx, &session, {}).Title, "Ошибка");
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::dkim
