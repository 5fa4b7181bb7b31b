// The user pages of the JSON user database over a real file and settings
// database: what each handler stores, the refusals that leave the file as
// it was, and the list shown for a user that is gone.
#include "plugin_userdb_jsonfile/web/web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "lib/vornfuncs/userdb_providers.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "plugin_userdb_jsonfile/web/address_check.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonDB;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using udb::testutil::Group;
using udb::testutil::kID;
using udb::testutil::ReadText;
using udb::testutil::User;
using Strings = std::vector<std::string>;

// The title of the user list. Tests use it to tell that a handler went through to the list and did
// not show a form or an error page again.
constexpr char kList[] = "Список пользователей в базе JSON";

// Gives each test a fresh settings database and a JSON file with three users, three groups and a
// redirect. Requests go through the plugin as the console would send them, and results are read
// back from storage, so a change made only in memory would not pass.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The calls wrapped in ASSERT_FALSE return something that is true on failure, so false means
    // success. The directory is set first because the load below finds the database through this
    // source's settings.
    ASSERT_FALSE(plugin.SetSettings(ctx(), kID, {{"Dir", Dir()}}));
    // The provider ties the source to the domain example.test, which the address checks require of
    // every address a user has.
    ASSERT_FALSE(
        vornfuncs::SetUserDBProvider(ctx(), {.Name = "Users",
                                             .MailDomain = "example.test",
                                             .PluginName = "jsonFileUserDB",
                                             .SourceID = kID}));
    auto loaded = udb::LoadJsonDBForUpdate(ctx(), sdbPluginRoot(), kID);
    ASSERT_TRUE(loaded);
    JsonDB& db = loaded->MutableDB();
    // Bob has a capital letter in his address, an alternate address, a known password and a quota
    // of 10, so tests can see what an update changes and what it leaves alone.
    db.Users.push_back(
        User("u1", "Bob@example.test", "old", {"robert@example.test"}, 10));
    db.Users.MutableItems().back().DisplayName = "Bob";
    db.Users.push_back(User("u2", "carol@example.test"));
    db.Users.MutableItems().back().DisplayName = "Carol";
    db.Users.push_back(User("u3", "dan@example.test"));
    // u1 stands first in g1, in the middle of g2 and not at all in g3, which covers the positions
    // a deletion has to handle.
    db.Groups.push_back(
        Group("g1", "Team", "team@example.test", {"u1", "u2", "u3"}));
    db.Groups.MutableItems().back().AlternateEmails.push_back(
        "crew@example.test");
    db.Groups.push_back(Group("g2", "Two", "", {"u3", "u1", "u2"}));
    db.Groups.push_back(Group("g3", "Other", "", {"u2"}));
    db.Redirects.push_back({.Rid = "r1", .Email = "info@example.test"});
    // Without this save the records would exist only in `loaded`, and the plugin, which loads the
    // database for itself, would not see them.
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }

  const Context& ctx() const { return env.ctx(); }
  std::string Dir() const { return env.dir() + "/udb"; }
  // The file behind the source. Refusal tests compare its whole text before and after a request.
  std::string File() const {
    return Dir() + "/jsonUserDB_" + std::string(kID) + ".gob";
  }

  // Sends one request through the plugin's page table and unwraps the page. The answer is a
  // std::any that must hold a WebPage, itself a pointer-like value, hence the two dereferences.
  tk::Result Page(const std::string& sub_action, FormParams params) {
    auto answer = plugin.Web(ctx(), kID, sub_action, params);
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only be used in a function
    // returning void; the early return below takes its place.
    EXPECT_TRUE(answer) << answer.error().Text();
    if (!answer) return {};
    return **std::any_cast<vorntypes::WebPage>(&*answer);
  }

  // Loads the database anew on each call, so a test sees what was saved and not the state a
  // handler worked on.
  JsonDB Stored() {
    auto loaded = udb::LoadJsonDB(ctx(), sdbPluginRoot(), kID);
    EXPECT_TRUE(loaded);
    return loaded->DB();
  }

  Strings Emails() {
    Strings emails;
    // Binding the loop to the member Users extends the life of the whole temporary JsonDB, so the
    // references stay valid throughout.
    for (const auto& user : Stored().Users) emails.push_back(user.Email);
    return emails;
  }

  testing::SqliteSettingsEnv env;
  // Built with the real Actions() table, so the names given to Page are resolved as they are in
  // the console.
  jsonUserDB plugin{Actions()};
};

std::string Html(const tk::Result& page) { return page.Block.Html(0); }

// A form that is accepted as it stands: the address is unused and in the provider's domain, and
// the passwords agree. Tests for refusals overwrite the fields they are about, so the message can
// be traced to that change.
FormParams NewAlice() {
  return {{"displayName", "Alice"}, {"email", "alice@example.test"},
          {"alternateEmails", ""},  {"quota", ""},
          {"password", "s3cret"},   {"passVerify", "s3cret"}};
}

TEST_F(WebTest, MainPageLeadsToTheThreeLists) {
  tk::Result page = Page("main", {});
  EXPECT_EQ(page.Title,
            "Управление локальной базой пользователей и групп JSON");
  std::string html = Html(page);
  size_t users = html.find("value=\"user_list\"");
  size_t groups = html.find("value=\"group_list\"");
  size_t redirects = html.find("value=\"redirect_list\"");
  // This one check covers all three buttons: find gives npos, the largest size_t, for a missing
  // text, so once `redirects` is known to be present, the two comparisons below fail if either of
  // the others is missing.
  ASSERT_NE(redirects, std::string::npos);
  EXPECT_LT(users, groups);
  EXPECT_LT(groups, redirects);
  EXPECT_THAT(html, HasSubstr("value=\"" + std::string(kID) + "\""));
  EXPECT_THAT(html, HasSubstr("value=\"jsonFileUserDB\""));
  EXPECT_FALSE(page.BackAction);
}

TEST_F(WebTest, SaveNewUserAppendsTheRecord) {
  FormParams form = NewAlice();
  // Mixed case on purpose: addresses are compared without regard to case, yet the stored one must
  // keep the spelling that was typed.
  form["email"] = "Alice@Example.test";
  // Five lines, of which two are blank or only spaces. The remaining three are trimmed, including
  // the carriage return, and the repeated a1 is kept, so three entries are expected.
  form["alternateEmails"] =
      "a1@example.test\n\n   \n a2@example.test \r\n"
      "a1@example.test";
  tk::Result page = Page("save_new_user", form);
  EXPECT_EQ(page.Title, kList);
  EXPECT_THAT(Html(page), HasSubstr("Alice@Example.test"));
  const auto users = Stored().Users;
  ASSERT_EQ(users.size(), 4u);
  const auto& alice = users.Items().back();
  EXPECT_THAT(alice.Uid, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(alice.Email, "Alice@Example.test");
  EXPECT_EQ(alice.DisplayName, "Alice");
  EXPECT_EQ(alice.Password, udb::PasswordDigest("s3cret"));
  EXPECT_THAT(
      alice.AlternateEmails.Items(),
      ElementsAre("a1@example.test", "a2@example.test", "a1@example.test"));
  // NewAlice posts an empty quota, which is stored as -1 and not as 0.
  EXPECT_EQ(alice.Quota, -1);
  // The list must not reveal the digest either, not only the password.
  EXPECT_THAT(Html(page), Not(HasSubstr(alice.Password)));
}

// Runs one request per case and checks four things: the form it came from is shown again, the
// message is right, no password returns, and the file has not changed by a byte.
TEST_F(WebTest, RefusedFormsShowTheMessageAndChangeNothing) {
  // `changes` is laid over a base form, `message` is the expected alert text and `title` tells
  // which form must come back.
  struct Case {
    std::string page;
    FormParams changes;
    std::string message;
    std::string title;
  };
  const std::string add = "Создание нового пользователя";
  const std::string edit = "Редактирование параметров пользователя [Bob]";
  const std::string used =
      "Другой пользователь с таким адресом e-mail уже есть в БД";
  const std::string group = "В БД есть группа с таким адресом e-mail";
  // The domain in the message comes from the provider registered in SetUp, so the two must be
  // changed together.
  const std::string foreign =
      "Поле «Адрес e-mail»: нужен адрес в домене example.test";
  const std::string foreign_alternate =
      "Поле «Список дополнительных адресов e-mail»: нужен адрес в домене "
      "example.test";
  const Case cases[] = {
      // A clash is reported before a mismatch of the passwords.
      {"save_new_user",
       {{"email", "CAROL@example.test"}, {"passVerify", "other"}},
       used,
       add},
      {"save_new_user",
       {{"email", " robert@EXAMPLE.test"}},
       "Указанный адрес e-mail есть в списке альтернатиных e-mail другого "
       "пользователя",
       add},
      {"save_new_user", {{"email", "team@example.test"}}, group, add},
      {"save_new_user",
       {{"email", "crew@example.test"}},
       "В БД есть группа с таким альтернативным адресом e-mail",
       add},
      {"save_new_user",
       {{"email", "info@example.test"}},
       "В БД есть перенаправление с таким адресом e-mail",
       add},
      {"save_new_user",
       {{"alternateEmails", "x@example.test\nrobert@example.test"}},
       "Один или несколько альтернативных адресов e-mail есть в альтернативных "
       "адресах другого пользователя",
       add},
      {"save_new_user",
       {{"alternateEmails", "bob@example.test"}},
       "Один или несколько альтернативных адресов e-mail есть в адресе e-mail "
       "другого пользователя",
       add},
      {"save_new_user",
       {{"alternateEmails", "info@example.test"}},
       "Один или несколько альтернативных адресов e-mail есть в адресе e-mail "
       "какого-то перенаправления",
       add},
      {"save_new_user", {{"alternateEmails", "team@example.test"}}, group, add},
      {"save_new_user",
       {{"alternateEmails", "crew@example.test"}},
       "Один или несколько альтернативных адресов e-mail есть в альтернативных "
       "адресах какой-то группы",
       add},
      // A mismatch is reported before an empty password.
      {"save_new_user",
       {{"password", ""}, {"passVerify", "x"}},
       "Пароли не совпадают",
       add},
      {"save_new_user",
       {{"password", ""}, {"passVerify", ""}},
       "Пароль не может быть пустым",
       add},
      {"save_new_user",
       {{"displayName", "  "}},
       "Полное имя не может быть пустым",
       add},
      {"save_new_user",
       {{"email", ""}},
       "Адрес e-mail не может быть пустым",
       add},
      // Every address of a user is one of the provider's domain.
      {"save_new_user", {{"email", "ivan"}}, foreign, add},
      {"save_new_user", {{"email", "petr@other.test"}}, foreign, add},
      {"save_new_user", {{"email", "@example.test"}}, foreign, add},
      // An address is not squeezed into another.
      {"save_new_user",
       {{"email", "zq bob3@example.test"}},
       "Поле «Адрес e-mail»: нужен адрес e-mail вида имя@домен, без пробелов",
       add},
      {"update_user",
       {{"uid", "u1"},
        {"alternateEmails", "robert@example.test\nbo b@example.test"}},
       "Поле «Список дополнительных адресов e-mail»: нужен адрес e-mail вида "
       "имя@домен, без пробелов",
       edit},
      {"save_new_user",
       {{"alternateEmails", "a@example.test\npetr@other.test"}},
       foreign_alternate,
       add},
      {"update_user", {{"uid", "u1"}, {"email", "ivan"}}, foreign, edit},
      {"update_user",
       {{"uid", "u1"}, {"alternateEmails", "ivan"}},
       foreign_alternate,
       edit},
      {"update_user",
       {{"uid", "u1"}, {"email", "Carol@example.test"}},
       used,
       edit},
      {"update_user",
       {{"uid", "u1"}, {"alternateEmails", "crew@example.test"}},
       "Один или несколько альтернативных адресов e-mail есть в альтернативных "
       "адресах какой-то группы",
       edit},
      {"update_user",
       {{"uid", "u1"}, {"displayName", ""}},
       "Полное имя не может быть пустым",
       edit},
      {"save_new_password",
       {{"uid", "u1"}, {"password", "s3cret"}, {"passVerify", "s3cre"}},
       "Пароли не совпадают",
       "Новый пароль пользователя [Bob]"},
      {"save_new_password",
       {{"uid", "u1"}, {"password", ""}, {"passVerify", ""}},
       "Пароль не может быть пустым",
       "Новый пароль пользователя [Bob]"},
  };
  // Read once before the loop: since no case may write, the same text is valid for all of them.
  const std::string before = ReadText(File());
  for (const Case& c : cases) {
    // Only a new user starts from a complete form. The other pages get just the listed fields, so
    // their missing ones are taken from the stored record.
    FormParams form = c.page == "save_new_user" ? NewAlice() : FormParams{};
    for (const auto& [key, value] : c.changes) form[key] = value;
    tk::Result page = Page(c.page, form);
    const std::string html = Html(page);
    EXPECT_EQ(page.Title, c.title) << c.message;
    // The markup in front of the message ties it to the alert, so the same words elsewhere on the
    // page do not count.
    EXPECT_THAT(html, HasSubstr("alert-danger\" role=\"alert\">" + c.message))
        << c.message;
    // Posted values come back, passwords never.
    if (form.contains("email")) {
      EXPECT_THAT(html, HasSubstr("value=\"" + form["email"] + "\""));
    }
    // The prefix "s3cre" covers both the password "s3cret" and the deliberately shortened
    // repetition "s3cre".
    EXPECT_THAT(html, Not(HasSubstr("s3cre")));
    EXPECT_EQ(ReadText(File()), before) << c.message;
  }
}

TEST_F(WebTest, UpdateUserStoresTheFormAndReadsTheQuota) {
  // The cases run in order on the same record. The empty quota expects 10 because the case before
  // it stored 10, so moving it behind "-5" would change the right answer.
  struct {
    FormParams changes;
    std::string email;
    Strings alternates;
    int64_t quota;
  } cases[] = {
      // The form saved unchanged.
      {{}, "Bob@example.test", {"robert@example.test"}, 10},
      {{{"quota", ""}}, "Bob@example.test", {"robert@example.test"}, 10},
      {{{"quota", "-5"}}, "Bob@example.test", {"robert@example.test"}, -5},
      {{{"quota", "+7"}}, "Bob@example.test", {"robert@example.test"}, 7},
      {{{"quota", "abc"}}, "Bob@example.test", {"robert@example.test"}, 0},
      {{{"quota", "+-3"}}, "Bob@example.test", {"robert@example.test"}, 0},
      {{{"quota", "12 MB"}}, "Bob@example.test", {"robert@example.test"}, 0},
      {{{"quota", "99999999999999999999"}},
       "Bob@example.test",
       {"robert@example.test"},
       std::numeric_limits<int64_t>::max()},
      {{{"quota", "-99999999999999999999"}},
       "Bob@example.test",
       {"robert@example.test"},
       std::numeric_limits<int64_t>::min()},
      // Its own alternate address becomes its primary address.
      {{{"email", "Robert@example.test"}, {"alternateEmails", ""}},
       "Robert@example.test",
       {},
       10},
  };
  for (const auto& c : cases) {
    // All fields are posted each time, so a case resets whatever the previous one changed except
    // for the fields it overrides itself.
    FormParams form = {{"uid", "u1"},
                       {"displayName", "Bob"},
                       {"email", "Bob@example.test"},
                       {"alternateEmails", "robert@example.test"},
                       {"quota", "10"}};
    for (const auto& [key, value] : c.changes) form[key] = value;
    EXPECT_EQ(Page("update_user", form).Title, kList) << c.email;
    // An update changes the record in place, so Bob remains the first user.
    const auto bob = Stored().Users[0];
    EXPECT_EQ(bob.Email, c.email);
    EXPECT_EQ(bob.AlternateEmails.Items(), c.alternates) << c.email;
    EXPECT_EQ(bob.Quota, c.quota) << c.email;
    // None of these forms carries a password, so the digest from SetUp has to survive each save.
    EXPECT_EQ(bob.Password, udb::PasswordDigest("old"));
  }
  // A field that is not posted keeps its stored value.
  EXPECT_EQ(
      Page("update_user", {{"uid", "u1"}, {"displayName", "Robert"}}).Title,
      kList);
  const auto bob = Stored().Users[0];
  EXPECT_EQ(bob.DisplayName, "Robert");
  // The address left by the last case of the loop. It was not posted in this request, so finding
  // it here shows that a missing field is not treated as an empty one.
  EXPECT_EQ(bob.Email, "Robert@example.test");
}

TEST_F(WebTest, NewPasswordReplacesTheDigest) {
  EXPECT_EQ(Page("save_new_password",
                 {{"uid", "u2"}, {"password", "pw2"}, {"passVerify", "pw2"}})
                .Title,
            kList);
  // Users are found by position: u2 is the second record. The next line makes sure that the digest
  // of u1 was not replaced along with it.
  EXPECT_EQ(Stored().Users[1].Password, udb::PasswordDigest("pw2"));
  EXPECT_EQ(Stored().Users[0].Password, udb::PasswordDigest("old"));
}

TEST_F(WebTest, AUserThatIsGoneShowsTheList) {
  const std::string before = ReadText(File());
  for (const char* page : {"edit_user", "update_user", "reset_user_password",
                           "save_new_password", "delete_user"}) {
    // Two ways of naming no user: no uid at all, and "U1", which differs from u1 only in case,
    // since uids, unlike addresses, must match exactly. The other fields are valid, so nothing but
    // the uid can stop the request.
    for (const FormParams& form :
         {FormParams{}, FormParams{{"uid", "U1"},
                                   {"password", "x"},
                                   {"passVerify", "x"},
                                   {"displayName", "x"},
                                   {"email", "x@example.test"}}}) {
      tk::Result shown = Page(page, form);
      EXPECT_EQ(shown.Title, kList) << page;
      EXPECT_THAT(Html(shown), HasSubstr("carol@example.test")) << page;
    }
  }
  // One comparison after all ten requests is enough, because a write by any of them would still
  // show in the file.
  EXPECT_EQ(ReadText(File()), before);
}

// Deletes the user who is first in g1, in the middle of g2 and absent from g3, then checks that
// the others keep their order: {u3, u1, u2} becomes {u3, u2}.
TEST_F(WebTest, DeleteUserLeavesTheOtherMembersInOrder) {
  EXPECT_EQ(Page("delete_user", {{"uid", "u1"}}).Title, kList);
  const JsonDB db = Stored();
  EXPECT_THAT(Emails(), ElementsAre("carol@example.test", "dan@example.test"));
  EXPECT_THAT(db.Groups[0].MemberUsers.Items(), ElementsAre("u2", "u3"));
  EXPECT_THAT(db.Groups[1].MemberUsers.Items(), ElementsAre("u3", "u2"));
  EXPECT_THAT(db.Groups[2].MemberUsers.Items(), ElementsAre("u2"));
}

TEST_F(WebTest, AnEmptyListShowsTheNotice) {
  // The file is emptied through the handler itself, which also takes it through the deletion of
  // the last user.
  for (const char* uid : {"u1", "u2", "u3"}) {
    Page("delete_user", {{"uid", uid}});
  }
  tk::Result page = Page("user_list", {});
  EXPECT_THAT(Html(page), HasSubstr("alert alert-dark"));
  EXPECT_THAT(Html(page), HasSubstr("Пользователи отсутствуют"));
  EXPECT_THAT(Html(page), Not(HasSubstr("<table")));
}

// A change that cannot be stored is never shown as stored: a directory the
// server cannot keep the file in says which field to mend, any other
// failure is the error page.
TEST_F(WebTest, AFailedSaveIsNeverShownAsStored) {
  // The real file must stay as it is, even though the loaded copies are sent to other paths.
  const std::string before = ReadText(File());
  const struct {
    std::string path;
    std::string title;
    std::string shown;
  } cases[] = {
      // The database's directory would have to be a file.
      {File() + "/jsonUserDB.gob", "Изменение не сохранено",
       "Поле «Directory path of user/group databases»: это не каталог"},
      {Dir(), "Ошибка", "ошибка сервера"},
  };
  for (const auto& c : cases) {
    // Loaded afresh for each case: the handler adds Alice to the copy in memory before the save
    // fails, and a second attempt on that copy would be refused as a clash with her address.
    auto loaded = udb::LoadJsonDBForUpdate(ctx(), sdbPluginRoot(), kID);
    ASSERT_TRUE(loaded);
    // The handler is called directly and not through plugin.Web, because only so can the path be
    // replaced between loading and saving. The plugin name therefore has to be filled in here.
    loaded->PluginName = Name;
    loaded->Path = c.path;
    tk::Result page = handleSaveNewUser(ctx(), *loaded, NewAlice());
    EXPECT_EQ(page.Title, c.title) << c.path;
    EXPECT_THAT(Html(page), HasSubstr(c.shown)) << c.path;
    EXPECT_EQ(ReadText(File()), before) << c.path;
  }
}

// Lines that are empty or hold only whitespace vanish, and repeated addresses are kept.
// AddressList does not judge its entries, so "a @ x" passes through.
TEST(AddressListTest, OneAddressALineTrimmed) {
  struct {
    std::string text;
    Strings want;
  } cases[] = {
      {"", {}},
      {"\n \n\t\n", {}},
      {"a@x\nb@x", {"a@x", "b@x"}},
      // Spaces inside stay for the address check to refuse.
      {" a @ x \r\n\nb@x\nb@x\n", {"a @ x", "b@x", "b@x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressList(c.text), c.want) << c.text;
  }
}

// Checks the shape alone, without regard to the provider's domain, so "a@b" is accepted. Letters
// outside ASCII are allowed, while whitespace including the no-break space, control characters,
// list separators, quotes and angle brackets are refused, so one entry cannot hold a display name
// or several addresses.
TEST(IsAddressTest, OneUnquotedLocalPartAndDomain) {
  struct {
    std::string text;
    bool want;
  } cases[] = {
      {"a@b", true},
      {"Ivan.Petrov+news@example.test", true},
      {"иван@пример.рф", true},
      {"", false},
      {"ivan", false},
      {"@example.test", false},
      {"ivan@", false},
      {"a@b@example.test", false},
      {"zq bob3@example.test", false},
      {"ivan@exam ple.test", false},
      {"ivan\u00A0@example.test", false},
      {"ivan\t@example.test", false},
      {"ivan\x01@example.test", false},
      {"Ivan <ivan@example.test>", false},
      {"<ivan@example.test>", false},
      {"a@x.test,b@x.test", false},
      {"a;b@x.test", false},
      {"\"a b\"@x.test", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAddress(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::web
