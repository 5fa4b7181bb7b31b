/*
 * Drives the plugin through its public methods, over the settings database and mail root that the
 * fixture provides. Where a test needs a domain it saves a form with Bind first, then looks at the
 * outcome from two sides: through the plugin's own getters and through the stored keys, which the
 * fixture reads past the plugin. Form rows come as untyped std::any lists, so helpers turn them to
 * text before they are compared. Failures are matched by error identity, by text without the
 * trace, or by the refusal text that names a form field.
 */
#include "plugin_mailstorage_maildir/maildir_storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/commerr/refusal.h"
#include "plugin_mailstorage_maildir/maildir_test_env.h"
#include "plugin_mailstorage_maildir/mbox/mailbox_path.h"

namespace vorn::plugin_mailstorage_maildir {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One form row as "code key label value[ minimum]".
std::string Row(const std::any& item) {
  // A cast to a reference throws std::bad_any_cast on a mismatch, and the type must match exactly:
  // a code stored as int instead of int64_t would fail the test here.
  const auto& row = std::any_cast<const std::vector<std::any>&>(item);
  std::string out = std::to_string(std::any_cast<int64_t>(row[0])) + " " +
                    std::any_cast<std::string>(row[1]) + " " +
                    std::any_cast<std::string>(row[2]) + " ";
  // The pointer form of any_cast gives null instead of throwing, which is how text values and
  // numbers are told apart. Text is put in quotes so that an empty value still shows, as '' does
  // for the smart host.
  if (const auto* text = std::any_cast<std::string>(&row[3])) {
    out += "'" + *text + "'";
  } else {
    out += std::to_string(std::any_cast<int64_t>(row[3]));
  }
  // The fifth item is optional and may be a rule's name or a number: the mail root's row ends in
  // absolute_dir, the threshold's in 5, and the folder rows have four items.
  if (row.size() > 4) {
    const auto* rule = std::any_cast<std::string>(&row[4]);
    out +=
        " " + (rule ? *rule : std::to_string(std::any_cast<int64_t>(row[4])));
  }
  return out;
}

// Keeps the form's order, which ElementsAre then checks along with the content.
std::vector<std::string> Rows(const vorntypes::SettingsDesc& desc) {
  std::vector<std::string> rows;
  for (const std::any& item : desc) rows.push_back(Row(item));
  return rows;
}

// The value column of the form's rows.
std::string Shown(const vorntypes::SettingsDesc& desc, size_t row) {
  // The index counts from zero and is not checked, so it must be below the row count. In this form
  // 3 is dfJunk, 7 is DefaultUserQuota and 9 is QuotaNotifyThreshold.
  const auto& item = std::any_cast<const std::vector<std::any>&>(desc[row]);
  if (const auto* text = std::any_cast<std::string>(&item[3])) return *text;
  return std::to_string(std::any_cast<int64_t>(item[3]));
}

// The smart host follows the mail root (0) and the five folder names (1 to 5). A row added before
// it in the form moves this index.
constexpr size_t kSmartHostRow = 6;

// Nothing is bound here, so the rows show the defaults offered for a domain without settings.
TEST_F(MaildirTest, IdentityAndTheFormOfANewBinding) {
  EXPECT_EQ(*plugin.GetName(ctx()), "maildirStorage");
  EXPECT_EQ(*plugin.GetDesc(ctx()), "Maildir mail storage");
  EXPECT_EQ(*plugin.GetVersion(ctx()), "1.0.0");
  EXPECT_EQ(*plugin.GetPType(ctx()), 2);
  EXPECT_FALSE(plugin.IsShared(ctx()));
  EXPECT_TRUE(plugin.WebExists(ctx()));
  EXPECT_TRUE(plugin.Init(ctx()));
  EXPECT_EQ(sdbPluginRoot(), "plugins|2|maildirStorage");
  EXPECT_THAT(
      Rows(*plugin.GetEmptySettings(ctx())),
      ElementsAre(
          "1 MailDirRoot Корневой каталог почтовых ящиков '/var/mail' "
          "absolute_dir",
          "1 dfArchive Архивная папка 'Архив'",
          "1 dfDrafts Папка черновиков 'Черновики'",
          "1 dfJunk Папка спама 'Спам'",
          "1 dfSent Папка отправленных 'Отправленные'",
          "1 dfTrash Папка корзины 'Корзина'",
          "1 smart_host Смартхост (форматы: user:pass@host:port или "
          "host:port) ''",
          "3 DefaultUserQuota Квота по умолчанию, МБ 51200",
          "3 TrashAdditionalQuota Дополнительная квота для корзины, МБ 100",
          "6 QuotaNotifyThreshold Уведомление после заполнения ящика, % 90 5"));
}

// Saving folds the domain to lower case but the getters do not: after a save as Ex.COM, asking for
// Ex.COM is refused like a domain never bound. Callers of the getters must pass the stored
// spelling.
TEST_F(MaildirTest, SettingsAreKeptUnderTheLowerCaseDomain) {
  auto form = Form();
  form["dfJunk"] = "Junk";
  form["DefaultUserQuota"] = "0";
  form["QuotaNotifyThreshold"] = "0";
  Bind("Ex.COM", form);
  Bind("ex.com", form);  // saved again: listed once
  EXPECT_THAT(Domains(), ElementsAre("ex.com"));
  EXPECT_EQ(GetString("ex.com", "MailDirRoot"), root());
  // The stored key is Junk although the form's field is dfJunk.
  EXPECT_EQ(GetString("ex.com", "Junk"), "Junk");
  // Form() has no such field: saving writes this path pattern by itself.
  EXPECT_EQ(GetString("ex.com", "MaildirInboxPath"), "%s/%s/.maildir");

  auto shown = plugin.GetSettings(ctx(), "ex.com");
  ASSERT_TRUE(shown) << shown.error().Text();
  EXPECT_EQ(Shown(*shown, 3), "Junk");
  EXPECT_EQ(Shown(*shown, 7), "0");
  EXPECT_EQ(Shown(*shown, 9), "90");  // a stored 0 shows the default
  // Zero is a quota value in its own right and comes back as 0, unlike the threshold, for which
  // the form shows its default.
  EXPECT_EQ(*plugin.GetDefaultQuota(ctx(), "ex.com"), 0);
  EXPECT_EQ(*plugin.GetTrashAdditionalQuota(ctx(), "ex.com"), 100);

  for (const char* unlisted : {"Ex.COM", "other.org"}) {
    SCOPED_TRACE(unlisted);
    auto form_of = plugin.GetSettings(ctx(), unlisted);
    ASSERT_FALSE(form_of);
    EXPECT_TRUE(commerr::Is(form_of.error(), tools::ErrUnknownDomain));
    auto quota = plugin.GetDefaultQuota(ctx(), unlisted);
    ASSERT_FALSE(quota);
    EXPECT_TRUE(commerr::Is(quota.error(), tools::ErrUnknownDomain));
    auto trash = plugin.GetTrashAdditionalQuota(ctx(), unlisted);
    ASSERT_FALSE(trash);
    EXPECT_TRUE(commerr::Is(trash.error(), tools::ErrUnknownDomain));
    auto relay = plugin.GetSmartHost(ctx(), unlisted);
    ASSERT_FALSE(relay);
    EXPECT_TRUE(commerr::Is(relay.error(), tools::ErrUnknownDomain));
  }
}

// A default folder's name names one folder of the mailbox: a level with
// dots is fine, a path or an empty level is refused before anything is
// stored.
TEST_F(MaildirTest, DefaultFolderNamesStayOneFolderOfTheMailbox) {
  const std::string empty = "значение не может быть пустым";
  const std::string path =
      "нужно имя папки без «/» и «\\», без пустых частей между точками";
  struct Case {
    const char* field;
    const char* value;
    std::string refusal;  // empty: stored
  } cases[] = {
      {"dfArchive", "Мой архив", ""},
      {"dfArchive", "Archive.2024", ""},
      {"dfArchive", "", "Поле «Архивная папка»: " + empty},
      {"dfArchive", "a/b", "Поле «Архивная папка»: " + path},
      {"dfArchive", "../../x", "Поле «Архивная папка»: " + path},
      {"dfArchive", ".", "Поле «Архивная папка»: " + path},
      {"dfArchive", "Archive.", "Поле «Архивная папка»: " + path},
      {"dfArchive", "a..b", "Поле «Архивная папка»: " + path},
      {"dfTrash", "a\\b", "Поле «Папка корзины»: " + path},
      {"dfJunk", "", "Поле «Папка спама»: " + empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    // Saves the defaults again before each case. Without it the Archive.2024 stored by an accepted
    // case would still be there when the next refused one expects Архив.
    Bind("ex.com", Form());
    auto form = Form();
    form[c.field] = c.value;
    commerr::Error err = plugin.SetSettings(ctx(), "ex.com", form);
    // The accepted cases both set dfArchive, so checking the Archive key is enough; one for
    // another field would need its own key here.
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(GetString("ex.com", "Archive"), c.value);
      continue;
    }
    // An error that carries no refusal text fails this comparison too, so the refusal must be one
    // meant for the form's user.
    EXPECT_EQ(commerr::RefusalText(err), c.refusal) << err.Text();
    EXPECT_EQ(GetString("ex.com", "Archive"), "Архив");
    EXPECT_EQ(GetString("ex.com", "Trash"), "Корзина");
    EXPECT_EQ(GetString("ex.com", "Junk"), "Спам");
  }
}

// The steps share one domain and build on each other, so their order matters: h:26 expects the
// login u and p left by the step before it. The shown text has the user but leaves out the
// password, which is why saving that text back must keep the stored one.
TEST_F(MaildirTest, SmartHostTextSetsHostPortAndLogin) {
  struct Step {
    std::string text;
    std::optional<vorntypes::SmartHost> want;
    std::string shown;
  } steps[] = {
      {"u:p@h:25", vorntypes::SmartHost{"h", 25, "u", "p"}, "u@h:25"},
      // Host and port only: the login stays.
      {"h:26", vorntypes::SmartHost{"h", 26, "u", "p"}, "u@h:26"},
      // The form's own text saved unchanged keeps the password.
      {"u@h:26", vorntypes::SmartHost{"h", 26, "u", "p"}, "u@h:26"},
      {"v:q@relay:587", vorntypes::SmartHost{"relay", 587, "v", "q"},
       "v@relay:587"},
      // A login that is not exactly two non-empty pieces is ignored.
      {"v:@relay:588", vorntypes::SmartHost{"relay", 588, "v", "q"},
       "v@relay:588"},
      {"", std::nullopt, ""},
      // The login went with the rest.
      {"h:25", vorntypes::SmartHost{"h", 25, "", ""}, "h:25"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    Bind("ex.com", Form(s.text));
    auto relay = plugin.GetSmartHost(ctx(), "ex.com");
    ASSERT_TRUE(relay) << relay.error().Text();
    // Must stop the test on a mismatch, as the lines below dereference relay's value whenever one
    // is wanted.
    ASSERT_EQ(relay->has_value(), s.want.has_value());
    if (s.want) {
      EXPECT_EQ((*relay)->Host, s.want->Host);
      EXPECT_EQ((*relay)->Port, s.want->Port);
      EXPECT_EQ((*relay)->User, s.want->User);
      EXPECT_EQ((*relay)->Pass, s.want->Pass);
    }
    auto shown = plugin.GetSettings(ctx(), "ex.com");
    ASSERT_TRUE(shown);
    EXPECT_EQ(Shown(*shown, kSmartHostRow), s.shown);
  }
}

TEST_F(MaildirTest, RefusedFormLeavesTheStoredSettings) {
  Bind("ex.com", Form("u:p@h:25"));
  const std::string relay =
      "Смартхост (форматы: user:pass@host:port или "
      "host:port)";
  const std::string root = "Корневой каталог почтовых ящиков";
  // The bad ports include both ends of the range: 0 is too low and 70000 is above 65535. The value
  // 5O ends in a letter, so a number parser that stops at the first non-digit and returns 5 would
  // be caught.
  struct Case {
    const char* field;
    const char* value;
    std::string label;  // of the field the refusal names
  } cases[] = {
      {"smart_host", "h", relay},
      {"smart_host", "u:p@h2:x", relay},
      {"smart_host", "h2:", relay},
      {"smart_host", "это не хост", relay},
      {"smart_host", "bad host:25", relay},
      {"smart_host", "h:0", relay},
      {"smart_host", "h:70000", relay},
      {"DefaultUserQuota", "5O", "Квота по умолчанию, МБ"},
      {"TrashAdditionalQuota", "", "Дополнительная квота для корзины, МБ"},
      {"QuotaNotifyThreshold", "9.5", "Уведомление после заполнения ящика, %"},
      {"MailDirRoot", "", root},
      {"MailDirRoot", "mail", root},
      {"MailDirRoot", "./var/mail", root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    // The form also changes the archive name, and the smart host unless that is the field under
    // test, so a save that wrote some fields before finding the bad one would show up in the
    // stored values.
    auto form = Form("v:q@h3:26");
    form["dfArchive"] = "Changed";
    form[c.field] = c.value;
    // A true Error means failure. The domain is new, and the list checked below must not have
    // gained it.
    EXPECT_TRUE(plugin.SetSettings(ctx(), "new.org", form));
    commerr::Error refused = plugin.SetSettings(ctx(), "ex.com", form);
    auto text = commerr::RefusalText(refused);
    ASSERT_TRUE(text) << refused.Text();
    EXPECT_THAT(*text, ::testing::StartsWith("Поле «" + c.label + "»: "));
    EXPECT_THAT(Domains(), ElementsAre("ex.com"));
    EXPECT_EQ(GetString("ex.com", "Archive"), "Архив");
    EXPECT_EQ(GetString("ex.com", "SmartHost|Host"), "h");
    EXPECT_EQ(GetInt("ex.com", "SmartHost|Port"), 25);
    EXPECT_EQ(GetString("ex.com", "SmartHost|Pass"), "p");
    EXPECT_EQ(GetInt("ex.com", "DefaultUserQuota"), 51200);
  }
}

TEST_F(MaildirTest, DelSettingsRemovesTheDomainButNotItsMailboxes) {
  Bind("ex.com", Form("u:p@h:25"));
  Bind("other.org", Form());
  // Opening the inbox creates the maildir on disk, which gives the check after the deletion
  // something to find.
  auto inbox = plugin.GetInbox(ctx(), "ex.com", "bob");
  ASSERT_TRUE(inbox);
  ASSERT_FALSE((*inbox)->Close());

  // Deletion takes the domain's spelling as it stands, so EX.com does not match the stored ex.com
  // and both domains stay listed.
  Error unlisted = plugin.DelSettings(ctx(), "EX.com");
  EXPECT_TRUE(unlisted == ErrNoSuchMailDomain);  // not wrapped
  EXPECT_THAT(Domains(), ElementsAre("ex.com", "other.org"));

  ASSERT_FALSE(plugin.DelSettings(ctx(), "ex.com"));
  EXPECT_THAT(Domains(), ElementsAre("other.org"));
  // A removed key reads back as an empty string, or as 0 for a number.
  EXPECT_EQ(GetString("ex.com", "MailDirRoot"), "");
  EXPECT_EQ(GetString("ex.com", "SmartHost|Pass"), "");
  EXPECT_EQ(GetInt("ex.com", "DefaultUserQuota"), 0);
  EXPECT_EQ(GetString("ex.com", "MaildirInboxPath"), "");
  EXPECT_TRUE(fs::is_directory(root() + "/ex.com/bob/.maildir/cur"));
  EXPECT_TRUE(plugin.GetSettings(ctx(), "other.org"));
}

TEST_F(MaildirTest, GetInboxOpensTheMailboxBelowTheRoot) {
  // Asked before Bind, while the domain has no settings yet.
  auto unknown = plugin.GetInbox(ctx(), "x.org", "bob");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(Text(unknown.error()), "unknown mail domain x.org");

  Bind("ex.com", Form());
  auto inbox = plugin.GetInbox(ctx(), "ex.com", "bob");
  ASSERT_TRUE(inbox) << inbox.error().Text();
  EXPECT_EQ((*inbox)->GetName(), "INBOX");
  auto folders = (*inbox)->ListFolders();
  ASSERT_TRUE(folders);
  // Five is also the number of default folder names in Form().
  EXPECT_EQ(folders->size(), 5u);
  ASSERT_FALSE((*inbox)->Close());
  std::string dir = root() + "/ex.com/bob/.maildir";
  EXPECT_TRUE(fs::exists(dir + "/vorn_info.sqlite3"));
  EXPECT_EQ(Mode(dir), 0750u);

  // The local part becomes one directory level below the domain. Here \"..\" would climb out of
  // the domain's directory, a/b would add a level and an empty name would drop one.
  for (const char* local : {"..", "a/b", ""}) {
    auto bad = plugin.GetInbox(ctx(), "ex.com", local);
    ASSERT_FALSE(bad) << local;
    EXPECT_TRUE(commerr::Is(bad.error(), mbox::ErrBadMailboxName));
  }
}

TEST_F(MaildirTest, MailboxCountMakesTheDomainDirectory) {
  Bind("ex.com", Form());
  // The first count finds no directory for the domain, creates it and answers 0 instead of
  // failing.
  EXPECT_EQ(*plugin.GetMboxCount(ctx(), "ex.com"), 0u);
  EXPECT_EQ(Mode(root() + "/ex.com"), 0750u);
  for (const char* local : {"bob", "ann"}) {
    auto inbox = plugin.GetInbox(ctx(), "ex.com", local);
    ASSERT_TRUE(inbox);
    ASSERT_FALSE((*inbox)->Close());
  }
  // Opening an inbox was enough to make its mailbox count: bob and ann give 2.
  EXPECT_EQ(*plugin.GetMboxCount(ctx(), "ex.com"), 2u);
}

TEST_F(MaildirTest, DoAndWebAnswerOnlyTheirTables) {
  // The fixture's plugin is built without a page table, so Web knows no page, and Do refuses this
  // action with the same error text.
  auto action = plugin.Do(ctx(), "get_host", {});
  ASSERT_FALSE(action);
  EXPECT_EQ(Text(action.error()), "action not found");
  auto no_page = plugin.Web(ctx(), "ex.com", "main", {});
  ASSERT_FALSE(no_page);
  EXPECT_EQ(Text(no_page.error()), "action not found");

  std::string got_domain;
  vorntypes::FormParams got;
  // The page captures the two locals above by reference; they are declared first and so outlive
  // the plugin object that holds it.
  maildirStorage with_pages(
      {{"main",
        [&](const Context&, const std::string& domain,
            const vorntypes::FormParams& params) -> std::any {
          got_domain = domain;
          got = params;
          return std::string("page");
        }}});
  // The posted sdb_plugin_root must be replaced by the plugin's real root, while x passes through
  // unchanged.
  auto page = with_pages.Web(ctx(), "ex.com", "main",
                             {{"sdb_plugin_root", "forged"}, {"x", "1"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(std::any_cast<std::string>(*page), "page");
  EXPECT_EQ(got_domain, "ex.com");
  // The expected map stands in parentheses because the macro would otherwise split its arguments
  // at the commas inside the braces.
  EXPECT_EQ(got,
            (vorntypes::FormParams{
                {"sdb_plugin_root", "plugins|2|maildirStorage"}, {"x", "1"}}));
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir
