// The add, update, delete and hand-off steps of the provider pages over the
// real JSON-file plugin and a real settings database. The pages themselves
// are driven through the real server by the system tests.
#include "ctl_ng/actions/userdb/userdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/vornfuncs/userdb_providers.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "testing/fake_userdb.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::userdb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Strings = std::vector<std::string>;

// SetUp registers the JSON plugin under this name, and the settings keys read back below contain
// it, so the two must stay equal.
constexpr char kJson[] = "jsonFileUserDB";
// The title of the providers' list, which an accepted add, update or delete answers with. A
// refused save answers with the form's title instead, so comparing Title is enough to tell the two
// apart.
constexpr char kList[] = "Провайдеры БД пользователей";

// GoogleTest builds a new fixture for every test, so each one starts with its own environment and
// no providers. Two plugins are registered so that a test can pair the identifier of one with the
// name of the other.
class UserDBPagesTest : public ::testing::Test {
 protected:
  // Set returns an error that is false on success, hence ASSERT_FALSE. The context shares the pool
  // pointer, so plugins set after the assignment are still found through ctx().
  void SetUp() override {
    auto pool = std::make_shared<types::PluginPool>();
    env.values().Plugins = pool;
    ASSERT_FALSE(pool->Set(ctx(), kJson, vorntypes::kUserDB, json));
    ASSERT_FALSE(pool->Set(ctx(), "fake", vorntypes::kUserDB, fake));
  }

  const Context& ctx() const { return env.ctx(); }

  // Posts what the add form would send and returns the resulting page unchecked, so callers must
  // look at its Title. All providers added this way share the directory "udb"; their files differ
  // by source identifier.
  tk::Result Added(const std::string& name, const std::string& domain,
                   const std::string& plugin = kJson) {
    return Add(ctx(), &session,
               {{"name", name},
                {"mail_domain", domain},
                {"plugin_name", plugin},
                {"idx", "0"},
                {"Dir", env.dir() + "/udb"},
                {"MasterUsersGroup", ""}});
  }

  // "name:domain:plugin" of every provider, in list order.
  Strings Providers() {
    Strings out;
    // value() does not let a failed read pass for an empty list, which the IsEmpty checks would
    // otherwise accept.
    const auto providers = vornfuncs::GetUserProviders(ctx()).value();
    for (const auto& p : providers) {
      out.push_back(p.Name + ":" + p.MailDomain + ":" + p.PluginName);
    }
    return out;
  }

  // Reads the JSON plugin's own list of sources directly from the settings, apart from the common
  // provider list, so that tests can check that both change together. A key that was never written
  // counts as an empty list.
  Strings SourceIDs() {
    return env.settings()
        .GetStringList(ctx(), "plugins|1|jsonFileUserDB|SourceIDs")
        .value_or(Strings{});
  }

  // Counts from 0, while the "idx" parameter of the pages counts from 1: IdOf(0) belongs to the
  // provider opened by idx "1". An index past the end throws.
  std::string IdOf(size_t idx) {
    const auto providers = vornfuncs::GetUserProviders(ctx()).value();
    return providers.at(idx).SourceID;
  }

  testing::SqliteSettingsEnv env;
  structs::Session session;
  // The page "main" answers which source it was opened for.
  std::shared_ptr<plugin_userdb_jsonfile::jsonUserDB> json =
      std::make_shared<plugin_userdb_jsonfile::jsonUserDB>(
          plugin_userdb_jsonfile::PageTable{
              {"main",
               [](const Context&, plugin_userdb_jsonfile::udb::LoadedJson& db,
                  const vorntypes::FormParams&) {
                 // The identifier travels back as the page title, so a test of Ctl needs only to
                 // compare Title with the source it asked for.
                 return std::any(vorntypes::WebPage(
                     std::make_shared<tk::Result>(tk::Result{.Title = db.ID})));
               }}});
  std::shared_ptr<testing::FakeUserDB> fake =
      std::make_shared<testing::FakeUserDB>("fake");
};

// In the first row both fields are bad and the message about the name is expected; the later rows
// spoil one field at a time.
TEST_F(UserDBPagesTest, RefusedNamesAndDomainsStoreNothing) {
  struct {
    std::string name, domain, message;
  } cases[] = {
      {"---", "...", "Неправильное название провайдера"},
      {"---", "example.test", "Неправильное название провайдера"},
      {"main", "...", "Неправильный почтовый домен"},
      {"main", "a/b", "Неправильный почтовый домен"},
      {"main", "x|y", "Неправильный почтовый домен"},
  };
  for (const auto& c : cases) {
    tk::Result page = Added(c.name, c.domain);
    EXPECT_EQ(page.Title, "Добавление провайдера БД пользователей");
    std::string html = page.Block.Html(0);
    EXPECT_THAT(html, HasSubstr(c.message)) << c.name << " " << c.domain;
    // The add form of the same plugin, showing what was typed.
    EXPECT_THAT(html, HasSubstr("value=\"jsonFileUserDB\""));
    EXPECT_THAT(html, HasSubstr("name=\"Dir\""));
    EXPECT_THAT(html, HasSubstr("value=\"" + c.domain + "\""));
    EXPECT_THAT(html, HasSubstr("value=\"" + c.name + "\""));
  }
  // Neither the common list nor the plugin's own may keep a trace of a refused add.
  EXPECT_THAT(Providers(), IsEmpty());
  EXPECT_THAT(SourceIDs(), IsEmpty());
}

// Names are compared with regard to case, so "Main" is accepted beside "main", while the domain
// "Example.TEST" is stored as "example.test".
TEST_F(UserDBPagesTest, AddStoresTheDomainLowerCasedAndRefusesATakenName) {
  EXPECT_EQ(Added("main", "Example.TEST").Title, kList);
  // A taken name comes back on the add form, naming the field.
  tk::Result taken = Added("main", "other.test");
  EXPECT_EQ(taken.Title, "Добавление провайдера БД пользователей");
  EXPECT_THAT(taken.Block.Html(0),
              HasSubstr("Поле «Название провайдера»: провайдер с таким "
                        "названием уже есть"));
  EXPECT_EQ(Added("Main", "other.test").Title, kList);
  EXPECT_THAT(Providers(), ElementsAre("main:example.test:jsonFileUserDB",
                                       "Main:other.test:jsonFileUserDB"));
  // The plugin lists its sources in the order of the providers, under the same identifiers.
  EXPECT_THAT(SourceIDs(), ElementsAre(IdOf(0), IdOf(1)));
  EXPECT_THAT(IdOf(0), ::testing::MatchesRegex("[0-9a-f]{32}"));
}

TEST_F(UserDBPagesTest, UpdateRenamesOnlyToAFreeName) {
  ASSERT_EQ(Added("main", "example.test").Title, kList);
  ASSERT_EQ(Added("second", "example.test").Title, kList);
  // Taken once, because a rename keeps the source identifier; the later updates and the settings
  // key below rely on that.
  const std::string id = IdOf(0);
  // Posts a foreign mail domain, which must not be stored, and a directory made from the name, so
  // that the stored Dir tells which save was the last to succeed.
  auto update = [&](const std::string& name) {
    return Update(ctx(), &session,
                  {{"name", name},
                   {"mail_domain", "ignored.test"},
                   {"plugin_name", kJson},
                   {"id", id},
                   {"idx", "1"},
                   {"Dir", env.dir() + "/" + name}});
  };
  // The name belongs to the second provider, so the form comes back; its title carries the stored
  // domain, not the posted "ignored.test".
  EXPECT_EQ(update("second").Title,
            "Параметры провайдера БД пользователей домена example.test");
  EXPECT_THAT(Providers(), ElementsAre("main:example.test:jsonFileUserDB",
                                       "second:example.test:jsonFileUserDB"));
  // A provider may be saved under the name it already has: its own entry does not count as a
  // clash.
  EXPECT_EQ(update("main").Title, kList);
  EXPECT_EQ(update("renamed").Title, kList);
  EXPECT_THAT(Providers(), ElementsAre("renamed:example.test:jsonFileUserDB",
                                       "second:example.test:jsonFileUserDB"));
  // Two saves went through, with the directories "main" and then "renamed", so the second must
  // have replaced the first.
  EXPECT_EQ(env.settings()
                .GetString(ctx(), "plugins|1|jsonFileUserDB|" + id + "|Dir")
                .value(),
            env.dir() + "/renamed");

  tk::Result refused = update("---");
  EXPECT_EQ(refused.Title,
            "Параметры провайдера БД пользователей домена example.test");
  EXPECT_THAT(refused.Block.Html(0),
              HasSubstr("Неправильное название провайдера"));
}

// A provider is reached only when the posted plugin and identifier belong together. The rows try
// an unknown identifier, each plugin with the other's identifier, an unregistered plugin and an
// empty identifier, and each row goes through Update, Delete and Ctl.
TEST_F(UserDBPagesTest, OnlyAListedProviderOfThePostedPluginIsReached) {
  ASSERT_EQ(Added("main", "example.test").Title, kList);
  ASSERT_EQ(Added("other", "example.test", "fake").Title, kList);
  const std::string json_id = IdOf(0);
  const std::string fake_id = IdOf(1);
  // Kept from before the refused calls, to show afterwards that none of them added or removed a
  // source.
  const Strings ids = SourceIDs();
  struct {
    std::string plugin, id;
  } refused[] = {
      {kJson, "ffffffffffffffffffffffffffffffff"},
      {kJson, fake_id},
      {"fake", json_id},
      {"nope", json_id},
      {kJson, ""},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Update(ctx(), &session,
                     {{"name", "x"},
                      {"mail_domain", "example.test"},
                      {"plugin_name", c.plugin},
                      {"id", c.id},
                      {"Dir", "/forged"}})
                  .Title,
              "Ошибка")
        << c.plugin << " " << c.id;
    EXPECT_EQ(Delete(ctx(), &session, {{"plugin_name", c.plugin}, {"id", c.id}})
                  .Title,
              "Ошибка");
    EXPECT_EQ(Ctl(ctx(), &session,
                  {{"sub_action", "main"},
                   {"PluginName", c.plugin},
                   {"SourceID", c.id}})
                  .Title,
              "Ошибка");
  }
  EXPECT_EQ(SourceIDs(), ids);
  EXPECT_THAT(Providers(), ElementsAre("main:example.test:jsonFileUserDB",
                                       "other:example.test:fake"));

  // The same page with a matching pair opens, which shows that the refusals above came from the
  // pair and not from the page.
  EXPECT_EQ(Ctl(ctx(), &session,
                {{"sub_action", "main"},
                 {"PluginName", kJson},
                 {"SourceID", json_id}})
                .Title,
            json_id);
  // Deleting must clear both the provider entry and the plugin's source list, and leave the
  // provider of the other plugin alone.
  EXPECT_EQ(
      Delete(ctx(), &session, {{"plugin_name", kJson}, {"id", json_id}}).Title,
      kList);
  EXPECT_THAT(Providers(), ElementsAre("other:example.test:fake"));
  EXPECT_THAT(SourceIDs(), IsEmpty());
}

// The list after a save tells of the empty file the save wrote. While a
// provider's file cannot be read, the list and its form say that it does
// not work, and a save of its form with the same directory is refused,
// renaming nothing and writing nothing.
TEST_F(UserDBPagesTest, PagesSayWhatTheSaveWroteAndWhatDoesNotWork) {
  tk::Result added = Added("main", "example.test");
  ASSERT_EQ(added.Title, kList);
  ASSERT_EQ(Added("other", "example.test", "fake").Title, kList);
  // The plugin names its file after the source identifier, so the path is known only once the
  // provider has been added.
  const std::string file = env.dir() + "/udb/jsonUserDB_" + IdOf(0) + ".gob";
  EXPECT_THAT(added.Block.Html(0),
              HasSubstr("В каталоге не было файла базы пользователей: создан "
                        "новый, пустой файл " +
                        file + "."));
  const std::string cannot_read =
      "Провайдер БД пользователей не работает. Файл базы пользователей " +
      file + " сейчас не прочитать";
  // Both lambdas render the page anew at each call, so they show the state of the file at that
  // moment. The form is opened by idx "1", the provider "main".
  auto list = [&] { return ListPage(ctx(), &session, {}).Block.Html(0); };
  auto form = [&] {
    return Edit(ctx(), &session, {{"idx", "1"}}).Block.Html(0);
  };
  EXPECT_THAT(list(), Not(HasSubstr("не работает")));
  // The note about the created file belongs to the answer of the save alone; a list opened later
  // no longer has it.
  EXPECT_THAT(list(), Not(HasSubstr("создан")));
  EXPECT_THAT(form(), Not(HasSubstr("не работает")));

  // Moves the file away without touching the settings, so the provider stays listed with a
  // directory that lacks its file.
  std::filesystem::rename(file, file + ".away");
  EXPECT_THAT(list(), HasSubstr(cannot_read));
  EXPECT_THAT(form(), HasSubstr(cannot_read));
  // Unlike the add, which creates an empty file where none exists, this save names the directory
  // already stored, so the missing file must be reported and not replaced.
  tk::Result refused = Update(ctx(), &session,
                              {{"name", "renamed"},
                               {"mail_domain", "example.test"},
                               {"plugin_name", kJson},
                               {"id", IdOf(0)},
                               {"idx", "1"},
                               {"Dir", env.dir() + "/udb"},
                               {"MasterUsersGroup", ""}});
  EXPECT_EQ(refused.Title,
            "Параметры провайдера БД пользователей домена example.test");
  EXPECT_THAT(refused.Block.Html(0),
              HasSubstr("Поле «Directory path of user/group databases»: "
                        "файла базы пользователей " +
                        file + " нет на месте"));
  // The form keeps the typed name, while the stored one, checked next, is still "main".
  EXPECT_THAT(refused.Block.Html(0), HasSubstr("value=\"renamed\""));
  EXPECT_THAT(Providers(), ElementsAre("main:example.test:jsonFileUserDB",
                                       "other:example.test:fake"));
  EXPECT_FALSE(std::filesystem::exists(file));

  // With the file back the list is clean again without any save, so the fault is found when the
  // page is built and not remembered.
  std::filesystem::rename(file + ".away", file);
  EXPECT_THAT(list(), Not(HasSubstr("не работает")));
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::userdb
