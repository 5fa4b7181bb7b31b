// The redirect pages over a database made in memory: what the handlers
// store, the refusals that leave the file as it was, and the list shown for
// a redirect that is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin_userdb_jsonfile/web/memory_db.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonDB;
using structs::JsonRedirect;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::DangerAlert;
using testutil::Html;
using udb::testutil::Group;
using udb::testutil::User;

// The list's title, by which the tests tell that a handler ended on the list and not on a form.
constexpr char kList[] = "Список перенаправлений в базе JSON";
// Names the domain that MemoryDB gives its provider; the two must change together.
constexpr char kForeign[] =
    "Поле «Адрес e-mail»: нужен адрес в домене example.test";
// Expected for text that is no address and also for two addresses put on one line.
constexpr char kNotTo[] =
    "Поле «Список e-mail назначения»: нужен адрес e-mail вида имя@домен, без "
    "пробелов";

// Builds a whole record, so that a test can compare with one EXPECT_EQ, rid included.
JsonRedirect Redirect(std::string rid, std::string email, std::string name,
                      std::vector<std::string> destinations) {
  return {.Rid = std::move(rid),
          .Email = std::move(email),
          .Destinations = structs::NullableList<std::string>(destinations),
          .Name = std::move(name)};
}

// Holds one address for each clash step: ann@ a user's, anna@ a user's alternate, team@ a group's,
// crew@ a group's alternate, info@ and sales@ the redirects'. Both redirects are named "Desk", so
// a check for unique names would break the unchanged update.
JsonDB Base() {
  JsonDB db;
  db.Users.push_back(User("u1", "ann@example.test", "", {"anna@example.test"}));
  db.Groups.push_back(Group("g1", "Team", "team@example.test", {"u1"}));
  db.Groups.MutableItems().back().AlternateEmails.push_back(
      "crew@example.test");
  db.Redirects.push_back(
      Redirect("r1", "info@example.test", "Desk", {"ann@example.test"}));
  db.Redirects.push_back(
      Redirect("r2", "sales@example.test", "Desk", {"x@remote.test"}));
  return db;
}

// A form that passes as it stands: help@ is free in Base(), and the destination is a user's
// address, which is allowed. A case that changes one field is therefore refused for that field
// alone.
FormParams NewRedirect() {
  return {{"name", "Help"},
          {"email", "help@example.test"},
          {"destinationEmails", "ann@example.test"}};
}

// Gives each test a directory and settings database of its own, so the tests can run in any order.
class RedirectPagesTest : public testutil::MemoryDB {};

TEST_F(RedirectPagesTest, SaveNewRedirectParsesTheDestinations) {
  LoadedJson db = Load(Base());
  FormParams form = NewRedirect();
  // Mixed case in the domain too: the address must pass the domain check and still be stored as
  // typed.
  form["email"] = "Help@Example.test";
  // An empty line and blanks around the second address, neither of which may reach the stored
  // list.
  form["destinationEmails"] = "a@example.test\n\n b@example.test ";
  tk::Result page = handleSaveNewRedirect(ctx(), db, form);
  EXPECT_EQ(page.Title, kList);
  EXPECT_THAT(Html(page), HasSubstr("Help@Example.test"));
  const JsonDB stored = Stored();
  // Stops the test here if the count is wrong, as the index 2 below would then be out of range.
  ASSERT_EQ(stored.Redirects.size(), 3u);
  const JsonRedirect& help = stored.Redirects[2];
  EXPECT_THAT(help.Rid, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(help.Email, "Help@Example.test");
  EXPECT_EQ(help.Name, "Help");
  EXPECT_THAT(help.Destinations.Items(),
              ElementsAre("a@example.test", "b@example.test"));
  // Adding a redirect must leave those already there unchanged.
  EXPECT_EQ(stored.Redirects[0], Base().Redirects[0]);
}

TEST_F(RedirectPagesTest, RefusedFormsShowTheMessageAndChangeNothing) {
  struct Case {
    // "new" posts to the save handler, "update" to the update handler with the rid r1.
    std::string handler;
    // Laid over NewRedirect(), field by field.
    FormParams changes;
    std::string message;
  };
  const Case cases[] = {
      {"new", {{"email", ""}}, "Адрес e-mail не может быть пустым"},
      {"new", {{"name", "  "}}, "Название не может быть пустым"},
      {"new",
       {{"destinationEmails", "\n  \n\n"}},
       "Список e-mail назначения не может быть пустым"},
      // The redirect's own address is one of the provider's domain; it
      // sends mail on to any address, but only to addresses, none
      // squeezed into another.
      {"new", {{"email", "help"}}, kForeign},
      {"new", {{"email", "help@other.test"}}, kForeign},
      {"update", {{"email", "info@other.test"}}, kForeign},
      {"new", {{"destinationEmails", "ann@example.test\nне адрес"}}, kNotTo},
      {"new", {{"destinationEmails", "a@x.test b@x.test"}}, kNotTo},
      {"new", {{"destinationEmails", "a@x.test,b@x.test"}}, kNotTo},
      // The address steps in their order.
      {"new",
       {{"email", " ANN@example.test"}},
       "В БД есть пользователь с таким адресом e-mail"},
      {"new",
       {{"email", "anna@example.test"}},
       "У какого-то пользователя в альтернативных e-mail есть указанный e-mail "
       "группы"},
      {"new",
       {{"email", "Team@example.test"}},
       "В БД есть группа с таким адресом e-mail"},
      {"new",
       {{"email", "crew@example.test"}},
       "У какой-то группы в альтернативных e-mail есть указанный e-mail "
       "перенаправления"},
      {"new",
       {{"email", "INFO@example.test"}},
       "Перенаправление с таким адресом e-mail существует"},
      // Only the redirect's own lookup lets the edited redirect pass.
      {"update",
       {{"email", "sales@example.test"}},
       "Перенаправление с таким адресом e-mail существует"},
      {"update",
       {{"email", "anna@example.test"}},
       "У какого-то пользователя в альтернативных e-mail есть указанный e-mail "
       "группы"},
      // A field left out is empty, not the stored value.
      {"update", {{"name", ""}}, "Название не может быть пустым"},
  };
  for (const Case& c : cases) {
    // Loaded afresh for each case, so one that wrongly stored something can't affect the next.
    LoadedJson db = Load(Base());
    // The file's full text is compared, so even a rewrite with other contents in an unrelated
    // record would show.
    const std::string before = FileText();
    FormParams form = NewRedirect();
    if (c.handler == "update") form["rid"] = "r1";
    for (const auto& [key, value] : c.changes) form[key] = value;
    tk::Result page = c.handler == "new"
                          ? handleSaveNewRedirect(ctx(), db, form)
                          : handleUpdateRedirect(ctx(), db, form);
    const std::string html = Html(page);
    EXPECT_THAT(html, HasSubstr(DangerAlert(c.message))) << c.message;
    EXPECT_THAT(html, HasSubstr("value=\"" + form["email"] + "\""));
    if (c.handler == "new") {
      EXPECT_EQ(page.Title, "Создание нового перенаправления") << c.message;
    } else {
      // The stored address names the form, not the posted one.
      EXPECT_EQ(page.Title,
                "Редактирование параметров перенаправления [info@example.test]")
          << c.message;
      // The rid must survive the refusal, or the corrected form would no longer name its redirect.
      EXPECT_THAT(html, HasSubstr("name=\"rid\" type=\"hidden\" value=\"r1\""));
    }
    EXPECT_EQ(FileText(), before) << c.message;
  }
}

// The first case posts r1's own address again and passes only because the edited redirect is left
// out of the redirect lookup. The second changes all three fields.
TEST_F(RedirectPagesTest, UpdateStoresTheFormAndKeepsTheRid) {
  struct {
    FormParams form;
    JsonRedirect want;
  } cases[] = {
      // Saved unchanged, as the edit form shows it.
      {{{"name", "Desk"},
        {"email", "info@example.test"},
        {"destinationEmails", "ann@example.test"}},
       Redirect("r1", "info@example.test", "Desk", {"ann@example.test"})},
      {{{"name", "Front"},
        {"email", "Front@example.test"},
        {"destinationEmails", "a@x.test\nb@x.test"}},
       Redirect("r1", "Front@example.test", "Front", {"a@x.test", "b@x.test"})},
  };
  for (auto& c : cases) {
    LoadedJson db = Load(Base());
    c.form["rid"] = "r1";
    EXPECT_EQ(handleUpdateRedirect(ctx(), db, c.form).Title, kList);
    const JsonDB stored = Stored();
    // Compares the whole record, so a changed rid would fail here as well.
    EXPECT_EQ(stored.Redirects[0], c.want);
    // The neighbour must stay as it was, which shows that the right index was written.
    EXPECT_EQ(stored.Redirects[1], Base().Redirects[1]);
  }
}

TEST_F(RedirectPagesTest, EditFormShowsTheStoredValues) {
  LoadedJson db = Load(Base());
  // Added in memory only and not saved, so the page must read the database it is given. Two
  // destinations show how the lines are joined.
  db.MutableDB().Redirects[0].Destinations.push_back("b@example.test");
  tk::Result page = pageEditRedirect(ctx(), db, {{"rid", "r1"}});
  EXPECT_EQ(page.Title,
            "Редактирование параметров перенаправления [info@example.test]");
  const std::string html = Html(page);
  // The closing tag right after the last address shows that no line break is added at the end.
  EXPECT_THAT(html, HasSubstr(">ann@example.test\nb@example.test</textarea>"));
  EXPECT_THAT(html, HasSubstr("value=\"update_redirect\""));
  // The delete button is the page's single control. Its question stands inside an HTML attribute,
  // hence the escaped quotes.
  ASSERT_EQ(page.Controls.size(), 1u);
  EXPECT_THAT(page.Controls[0].Html(0),
              HasSubstr("return confirm(&#39;Удалить перенаправление?&#39;);"));
}

TEST_F(RedirectPagesTest, ARedirectThatIsGoneShowsTheList) {
  using Page = tk::Result (*)(const Context&, LoadedJson&, FormParams);
  for (Page page :
       {Page{pageEditRedirect}, handleUpdateRedirect, handleDeleteRedirect}) {
    // One form has no rid at all, the other has "R1", which must not match r1: rids are compared
    // with case. The extra name shows that posted fields don't matter here.
    for (const FormParams& form :
         {FormParams{}, FormParams{{"rid", "R1"}, {"name", "x"}}}) {
      LoadedJson db = Load(Base());
      const std::string before = FileText();
      tk::Result shown = page(ctx(), db, form);
      EXPECT_EQ(shown.Title, kList);
      // A record from Base() proves that the real list is shown, not just its title.
      EXPECT_THAT(Html(shown), HasSubstr("sales@example.test"));
      EXPECT_EQ(FileText(), before);
    }
  }
}

// Both deletions use the same loaded database, so the second also shows that the first changed the
// records in memory as well as in the file.
TEST_F(RedirectPagesTest, DeletingTheLastShowsTheNotice) {
  LoadedJson db = Load(Base());
  EXPECT_EQ(handleDeleteRedirect(ctx(), db, {{"rid", "r1"}}).Title, kList);
  // After the first deletion r2 has moved to index 0, and the second must find it there by its
  // rid.
  EXPECT_THAT(Stored().Redirects.Items(), ElementsAre(Base().Redirects[1]));
  tk::Result page = handleDeleteRedirect(ctx(), db, {{"rid", "r2"}});
  EXPECT_TRUE(Stored().Redirects.empty());
  EXPECT_THAT(Html(page), HasSubstr("Перенаправления отсутствуют"));
  EXPECT_THAT(Html(page), Not(HasSubstr("<table")));
  // The add button must remain on an empty list, or no new redirect could be started from it.
  ASSERT_EQ(page.Controls.size(), 1u);
  EXPECT_THAT(page.Controls[0].Html(0), HasSubstr("Добавить перенаправление"));
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::web
