// The plugin's console pages through its Web operation, over a real
// settings database and mailbox directories made by the test.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "panelkit/tk/result.h"
#include "plugin_mailstorage_maildir/maildir_test_env.h"
#include "plugin_mailstorage_maildir/mbox/mailboxes.h"
#include "plugin_mailstorage_maildir/mbox/web.h"
#include "testing/journal_capture.h"

namespace vorn::plugin_mailstorage_maildir {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Binds ex.com and makes its directory before each test. The tests then ask for pages as the
// console would and compare the answers with the files on disk.
class WebPagesTest : public MaildirTest {
 protected:
  void SetUp() override {
    Bind("ex.com", Form());
    dir = root() + "/ex.com";
    fs::create_directories(dir);
  }

  // The page the plugin answers, as its title and its content.
  std::string Page(const std::string& domain, const std::string& action,
                   vorntypes::FormParams params) {
    // Set here for every request, so the cases name only the fields they are about.
    params["PluginName"] = Name;
    auto page = pages.Web(ctx(), domain, action, params);
    EXPECT_TRUE(page) << page.error().Text();
    // EXPECT_TRUE does not stop the test, so a failed answer leaves here as an empty string before
    // it would be dereferenced below.
    if (!page) return "";
    const auto& result = std::any_cast<const vorntypes::WebPage&>(*page);
    return result->Title + "\n" + result->Block.Html(0);
  }

  // The addresses listed on a page, in order.
  static std::vector<std::string> Listed(const std::string& html) {
    std::vector<std::string> emails;
    // The hidden field that carries a row's address, so the number of marks is the number of rows.
    // The values come back as they stand in the HTML, still escaped: "<x>" is listed as
    // "&lt;x&gt;".
    const std::string mark = "name=\"email\" type=\"hidden\" value=\"";
    for (size_t at = html.find(mark); at != std::string::npos;
         at = html.find(mark, at + 1)) {
      size_t start = at + mark.size();
      emails.push_back(html.substr(start, html.find('"', start) - start));
    }
    return emails;
  }

  // Holds one message, so that removing the mailbox has to clear a tree that is not empty. `local`
  // is joined to the path as it is, and "../rel.com/x" reaches another domain's directory.
  void Mailbox(const std::string& local) {
    fs::create_directories(dir + "/" + local + "/.maildir/cur");
    // The temporary stream closes at the end of the statement, so the message is written out
    // before the next step looks at it.
    std::ofstream(dir + "/" + local + "/.maildir/cur/1") << "mail";
  }

  maildirStorage pages{mbox::WebActions()};
  std::string dir;
};

// Only real directories count as mailboxes: the rules file and both links are left out of the
// names. Removing a link takes the link away and leaves what it points to.
TEST_F(WebPagesTest, MailboxNamesAndRemovalNeverFollowLinks) {
  Mailbox("b");
  Mailbox("a");
  std::ofstream(dir + "/vorn_rules.json") << "[]";
  fs::create_directories(root() + "/outside");
  std::ofstream(root() + "/outside/keep") << "x";
  fs::create_directory_symlink(root() + "/outside", dir + "/link");
  fs::create_symlink(root() + "/gone", dir + "/dangling");
  // A link inside a mailbox leads out of it.
  fs::create_directory_symlink(root() + "/outside", dir + "/a/.maildir/out");

  auto names = mbox::MailboxNames(dir);
  ASSERT_TRUE(names) << names.error().Text();
  // The names are sorted here because their order is not part of what this test checks.
  std::sort(names->begin(), names->end());
  EXPECT_THAT(*names, ElementsAre("a", "b"));

  // An error converts to true, so EXPECT_FALSE means that the removal succeeded, also for
  // "never-there", which has nothing to remove.
  for (const char* name : {"a", "link", "dangling", "never-there"}) {
    EXPECT_FALSE(mbox::RemoveMailbox(dir, name)) << name;
    // symlink_status looks at the link itself. A plain exists() follows it and would report
    // "dangling" as gone even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + name))) << name;
  }
  EXPECT_TRUE(fs::exists(root() + "/outside/keep"));
  EXPECT_TRUE(fs::exists(dir + "/b/.maildir/cur/1"));
  EXPECT_TRUE(fs::exists(dir + "/vorn_rules.json"));
  // A missing directory is an error at this level, while the page of a domain without one shows an
  // empty list.
  EXPECT_FALSE(mbox::MailboxNames(root() + "/none"));
}

TEST_F(WebPagesTest, MailboxListInByteOrderAndItsPageNumbers) {
  // In byte order "<" (0x3C) comes before "B" (0x42), and that before "a" (0x61), so capitals do
  // not sort among the small letters. The rules file and the two links made next must not raise
  // the count above 4.
  for (const char* local : {"b", "a", "B", "<x>"}) Mailbox(local);
  std::ofstream(dir + "/vorn_rules.json") << "[]";
  fs::create_directory_symlink(dir + "/a", dir + "/alias");
  fs::create_symlink(dir + "/gone", dir + "/dangling");

  std::string first = Page("ex.com", "mailboxes", {{"page", "1"}});
  // The count the server uses elsewhere agrees.
  EXPECT_EQ(pages.GetMboxCount(ctx(), "ex.com").value_or(0), 4u);
  EXPECT_THAT(first, HasSubstr("Почтовые ящики домена ex.com"));
  EXPECT_THAT(first, HasSubstr("Всего ящиков: 4"));
  EXPECT_THAT(Listed(first), ElementsAre("&lt;x&gt;@ex.com", "B@ex.com",
                                         "a@ex.com", "b@ex.com"));
  // The quotes of the script are escaped, since it stands inside an HTML attribute.
  EXPECT_THAT(first, HasSubstr("confirm(&#39;Удалить ящик B@ex.com?&#39;)"));
  EXPECT_THAT(first, Not(HasSubstr("btn-group")));  // one page, no bar

  // Numbers below 1 show the first page, and numbers past the end show no rows but still the
  // total. The last one is the largest int64, which would overflow if simply multiplied by a page
  // size.
  struct {
    const char* page;
    size_t rows;
  } numbers[] = {{"0", 4}, {"-7", 4}, {"2", 0}, {"9223372036854775807", 0}};
  for (const auto& n : numbers) {
    std::string html = Page("ex.com", "mailboxes", {{"page", n.page}});
    EXPECT_THAT(html, HasSubstr("Всего ящиков: 4")) << n.page;
    EXPECT_EQ(Listed(html).size(), n.rows) << n.page;
  }
  // Text that is not a whole number, or one too large for int64, gives the error page and not a
  // default page.
  for (const char* page : {"", "x", "1.5", "99999999999999999999"}) {
    EXPECT_THAT(Page("ex.com", "mailboxes", {{"page", page}}),
                HasSubstr("ошибка сервера"))
        << page;
  }
}

TEST_F(WebPagesTest, PagesRefuseADomainOrRootThatNamesNoDirectory) {
  // Roots stored before the form refused them, or that became a file.
  std::ofstream(root() + "/file") << "x";
  const struct {
    const char* domain;
    std::string root;
    const char* need;
  } stored[] = {
      {"rel.com", "mail",
       "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {"empty.com", "", "нужен абсолютный путь к каталогу (начинается с «/»)"},
      {"file.com", root() + "/file", "это не каталог"},
      {"under.com", root() + "/file/mail", "часть пути — не каталог"},
  };
  for (const auto& c : stored) {
    // Bound with a good form first; the bad root is then written straight to the settings, past
    // the form's own check.
    Bind(c.domain, Form());
    // MustSetString reports a failure by panicking, which is turned into an error here; false
    // means the root was stored.
    ASSERT_FALSE(noerrors::PanicToError([&] {
      vornfuncs::MustSetString(ctx(), Key(c.domain, "MailDirRoot"), c.root);
    }));
  }
  // Seen from here, the relative root names a real domain directory.
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back at the end of the test.
  fs::current_path(env_.dir());
  Mailbox("../rel.com/x");
  const char* actions[] = {"main", "mailboxes", "delete_mailbox"};
  // One set of fields serves all three actions. For delete_mailbox the address names the local
  // part "x", the very mailbox made above, so a relative root taken at its word would delete it;
  // the last check sees that it is still there.
  const vorntypes::FormParams posted = {{"page", "1"}, {"email", "x@y"}};
  // The storage does not work, and its page says which field to mend.
  for (const auto& c : stored) {
    for (const char* action : actions) {
      std::string html = Page(c.domain, action, posted);
      EXPECT_THAT(html, HasSubstr(fmt::format(
                            "Хранилище почты домена {} не работает", c.domain)))
          << c.domain << " " << action;
      EXPECT_THAT(html,
                  HasSubstr(fmt::format(
                      "Поле «Корневой каталог почтовых ящиков»: {}", c.need)))
          << c.domain << " " << action;
    }
  }
  // No domain of this storage: the error page.
  for (const char* domain : {"unbound.com", "..", ".", "", "a/b"}) {
    for (const char* action : actions) {
      EXPECT_THAT(Page(domain, action, posted), HasSubstr("ошибка сервера"))
          << domain << " " << action;
    }
  }
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(root() + "/rel.com/x/.maildir/cur/1"));
}

// A domain's directory is made with its first mailbox; until then its list
// is empty.
TEST_F(WebPagesTest, ANewDomainListsNoMailboxes) {
  Bind("new.com", Form());
  std::string html = Page("new.com", "mailboxes", {{"page", "1"}});
  EXPECT_THAT(html, HasSubstr("Почтовые ящики домена new.com"));
  EXPECT_THAT(html, HasSubstr("Всего ящиков: 0"));
  // Showing the list must not create the directory either.
  EXPECT_FALSE(fs::exists(root() + "/new.com"));
}

TEST_F(WebPagesTest, DeleteTakesTheLocalPartInThePagesDomain) {
  for (const char* local : {"bob", "amy", "kit", "a b"}) Mailbox(local);
  // The last address is built with its length of 10, because a plain literal would end at the NUL
  // and be tested as just "k".
  struct {
    std::string email;
    const char* removed;  // nullptr: refused
  } cases[] = {
      {"bob@", "bob"},
      {"amy@other.com@x", "amy"},
      {"gone@ex.com", "gone"},
      {"a b@ex.com", "a b"},
      {"kit", nullptr},
      {"@ex.com", nullptr},
      {".@ex.com", nullptr},
      {"..@ex.com", nullptr},
      {"a/b@ex.com", nullptr},
      {"a\\b@ex.com", nullptr},
      {std::string("k\0t@ex.com", 10), nullptr},
  };
  for (const auto& c : cases) {
    vorn::testing::JournalCapture journal;
    std::string html = Page("ex.com", "delete_mailbox", {{"email", c.email}});
    if (!c.removed) {
      EXPECT_THAT(html, HasSubstr("ошибка сервера")) << c.email;
      continue;
    }
    EXPECT_THAT(html, HasSubstr("Почтовые ящики домена ex.com")) << c.email;
    EXPECT_FALSE(fs::exists(dir + "/" + c.removed)) << c.email;
  }
  // "kit" was posted without an "@" while its mailbox existed, so its refusal comes from the form
  // of the address and must leave the mail alone.
  EXPECT_TRUE(fs::exists(dir + "/kit/.maildir/cur/1"));
  EXPECT_THAT(Listed(Page("ex.com", "mailboxes", {{"page", "1"}})),
              ElementsAre("kit@ex.com"));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir
