// The settings-database pages with a settings-database plugin of the
// test's own, open and in the pool beside the SQLite one.
#include "ctl_ng/actions/settingsdb/settingsdb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cfg/conf.h"
#include "cfg/syscfg.h"
#include "lib/commerr/refusal.h"
#include "testing/files.h"
#include "testing/journal_capture.h"
#include "testing/sqlite_settings_env.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::settingsdb {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vorntypes::FormParams;

// Only what the pages ask of a settings database answers; the store is
// never reached.
class TestDb : public vorntypes::SettingsDbPlugin {
 public:
  // The answer of WebExists, which decides whether Page adds the console button.
  bool web_exists = false;
  // Instance, action and fields of the latest Web call; empty until Web is called, so a test can
  // tell that the call took place.
  std::optional<std::tuple<std::string, std::string, FormParams>> got;

  using C = const context::Context&;
  using S = const std::string&;
  // A tag on purpose: the page test looks for it in escaped form.
  commerr::Result<std::string> GetDesc(C) override {
    return std::string("<script>");
  }
  // The same name as the pool entry and the PluginName in cfg::Cfg. Save compares against both
  // this and the record, so a mismatch would make it treat the post as a different plugin and drop
  // the stored password.
  commerr::Result<std::string> GetName(C) override {
    return std::string("testSettingsDB");
  }
  // Items are code, field name, label and value. Save reads this form to check lengths and to find
  // the password fields, and the save tests count on Password being found as one.
  commerr::Result<vorntypes::SettingsDesc> GetEmptySettings(C) override {
    return vorntypes::SettingsDesc{
        std::vector<std::any>{int64_t{1}, std::string("Host"),
                              std::string("Хост"), std::string("")},
        std::vector<std::any>{int64_t{2}, std::string("Password"),
                              std::string("Пароль"), std::string("")}};
  }
  commerr::Result<vorntypes::SettingsDesc> GetSettings(C ctx, S) override {
    return GetEmptySettings(ctx);
  }
  // Keeps the arguments for the test and answers with a shared tk::Result inside the std::any; its
  // title is how the test sees that the page came through Ctl unchanged.
  commerr::Result<std::any> Web(C, S instance, S action,
                                FormParams params) override {
    got.emplace(instance, action, params);
    return std::any(
        std::make_shared<tk::Result>(tk::Result{.Title = "Db page"}));
  }
  bool WebExists(C) override { return web_exists; }

  commerr::Error DelSettings(C, S) override { return {}; }
  // The answer of "check": whether the database is there already, or the
  // refusal of a field.
  commerr::Result<bool> check = true;
  // Gives the same answer whatever operation is named. A refusal in check is passed on as the
  // error; otherwise the bool goes out in a std::any, true for a database that exists and false
  // for one still to be made.
  commerr::Result<std::any> Do(C, S, vorntypes::Params) override {
    if (!check) return commerr::Fail(check.error());
    return std::any(*check);
  }
  commerr::Result<int64_t> GetPType(C) override {
    return vorntypes::kSettingsDb;
  }
  commerr::Result<std::string> GetVersion(C) override {
    return std::string("0");
  }
  bool Init(C) override { return true; }
  bool IsShared(C) override { return false; }
  commerr::Error SetSettings(C, S, const FormParams&) override { return {}; }
  commerr::Error Close(C) override { return {}; }
  commerr::Error Del(C, S) override { return {}; }
  commerr::Error FloatListAppend(C, S, double) override { return {}; }
  bool FloatListContains(C, S, double) override { return false; }
  commerr::Error FloatListExclude(C, S, double) override { return {}; }
  commerr::Result<bool> GetBool(C, S) override { return false; }
  commerr::Result<double> GetFloat(C, S) override { return 0.0; }
  commerr::Result<std::vector<double>> GetFloatList(C, S) override {
    return {};
  }
  commerr::Result<int64_t> GetInt(C, S) override { return 0; }
  commerr::Result<std::vector<int64_t>> GetIntList(C, S) override { return {}; }
  commerr::Result<std::string> GetString(C, S) override {
    return std::string();
  }
  commerr::Result<std::vector<std::string>> GetStringList(C, S) override {
    return {};
  }
  commerr::Result<bool> Has(C, S) override { return false; }
  commerr::Error IntListAppend(C, S, int64_t) override { return {}; }
  bool IntListContains(C, S, int64_t) override { return false; }
  commerr::Error IntListExclude(C, S, int64_t) override { return {}; }
  void Lock(C, int64_t) override {}
  commerr::Error Open(C, const std::map<std::string, std::string>&) override {
    return {};
  }
  commerr::Error SetBool(C, S, bool) override { return {}; }
  commerr::Error SetFloat(C, S, double) override { return {}; }
  commerr::Error SetFloatList(C, S, const std::vector<double>&) override {
    return {};
  }
  commerr::Error SetInt(C, S, int64_t) override { return {}; }
  commerr::Error SetIntList(C, S, const std::vector<int64_t>&) override {
    return {};
  }
  commerr::Error SetString(C, S, S) override { return {}; }
  commerr::Error SetStringList(C, S, const std::vector<std::string>&) override {
    return {};
  }
  commerr::Error StrListAppend(C, S, S) override { return {}; }
  bool StrListContains(C, S, S) override { return false; }
  commerr::Error StrListExclude(C, S, S) override { return {}; }
  // Succeeds at once, as Lock and Unlock do nothing, so no caller can block on this database.
  bool TryLock(C, int64_t) override { return true; }
  void Unlock(C, int64_t) override {}
};

// Puts the test database in place of the environment's SQLite one, registers it in a fresh pool
// and resets the global configuration. GoogleTest builds a new fixture for each test, so a record
// changed by one test does not reach the next.
class SettingsDbPagesTest : public ::testing::Test {
 protected:
  SettingsDbPagesTest() {
    // Taken before the next line replaces it; the destructor puts it back, and one test adds it to
    // the pool as a second plugin.
    sqlite_ = env_.values().Settings;
    env_.values().Settings = db_;
    env_.values().Plugins = pool_;
    // Set returns an error, which is false when there is none, so this expects the registration to
    // succeed.
    EXPECT_FALSE(
        pool_->Set(env_.ctx(), "testSettingsDB", vorntypes::kSettingsDb, db_));
    // Saving writes cfg.gob under DataDir, so this keeps the file in the test's own directory,
    // where it is read back.
    cfg::Ini.Global.DataDir = env_.dir();
    // The record names the open plugin and holds the password "old", the starting point for the
    // tests of kept passwords.
    cfg::Cfg = {.NodeID = "00112233445566778899aabbccddeeff",
                .SettingsDB = cfg::SettingsDB{
                    "testSettingsDB", {{"Host", "h"}, {"Password", "old"}}}};
  }
  // Runs before the members are destroyed, so env_ is torn down with its own database back in
  // place.
  ~SettingsDbPagesTest() override { env_.values().Settings = sqlite_; }

  testing::SqliteSettingsEnv env_;
  std::shared_ptr<vorntypes::SettingsDbPlugin> sqlite_;
  // Shared with the pool and the environment, so a change a test makes through db_ is seen by the
  // pages.
  std::shared_ptr<TestDb> db_ = std::make_shared<TestDb>();
  std::shared_ptr<types::PluginPool> pool_ =
      std::make_shared<types::PluginPool>();
  structs::Session session_;
};

TEST_F(SettingsDbPagesTest,
       PageShowsTheDescriptionAsTextAndThePanelOnlyWithPages) {
  for (bool pages : {false, true}) {
    db_->web_exists = pages;
    tk::Result page = Page(env_.ctx(), &session_, {});
    EXPECT_EQ(page.Title, "БД параметров");
    std::string html = page.Block.Html(0);
    EXPECT_THAT(html,
                HasSubstr("Изменить параметры  <sub>(&lt;script&gt;)</sub>"));
    // Compares presence with the flag, so the button must be missing in the first round and
    // present in the second.
    EXPECT_EQ(html.find("Панель управления") != std::string::npos, pages);
  }
  // The loop ended with web_exists true, so the console button is there and its hidden field can
  // be checked.
  EXPECT_THAT(
      Page(env_.ctx(), &session_, {}).Block.Html(0),
      HasSubstr(
          "name=\"PluginName\" type=\"hidden\" value=\"testSettingsDB\""));
}

TEST_F(SettingsDbPagesTest, CtlGivesTheNameAsInstanceAndNotAsField) {
  // The posted instance differs from the open database's name, which shows that Ctl passes on what
  // was posted and does not ask GetName.
  tk::Result page =
      Ctl(env_.ctx(), &session_,
          {{"sub_action", "main"}, {"PluginName", "p"}, {"x", "1"}});
  EXPECT_EQ(page.Title, "Db page");
  ASSERT_TRUE(db_->got);
  // Of the three posted fields only x is left: the other two arrive as instance and action.
  EXPECT_EQ(*db_->got, std::make_tuple(std::string("p"), std::string("main"),
                                       FormParams{{"x", "1"}}));
  // Each round leaves out one required key and expects the error to name that key.
  for (const auto& [params, debug] :
       std::vector<std::pair<elements::Params, std::string>>{
           {{{"PluginName", "p"}}, "no such key: sub_action"},
           {{{"sub_action", "main"}}, "no such key: PluginName"}}) {
    // Made anew in every round, so the first line belongs to this request and not to the one
    // before.
    testing::JournalCapture journal;
    EXPECT_EQ(Ctl(env_.ctx(), &session_, params).Title, "Ошибка");
    // Has to be an ASSERT, since front() on an empty list is undefined.
    ASSERT_FALSE(journal.lines().empty());
    EXPECT_THAT(journal.lines().front().second, HasSubstr(debug));
  }
}

TEST_F(SettingsDbPagesTest, EditOffersAnotherTypeOnlyWithMoreThanOne) {
  // Renders the page again at each call, so the second check sees the plugin added in between.
  auto controls = [&] {
    tk::Result page = Edit(env_.ctx(), &session_, {});
    EXPECT_EQ(page.Title, "Настройка текущей БД параметров");
    std::string html;
    for (const auto& c : page.Controls) html += c.Html(0);
    return html;
  };
  EXPECT_THAT(controls(), Not(HasSubstr("Сменить тип БД параметров")));
  // Raises the count from 1 to 2, which passes the "more than one" test in Edit.
  EXPECT_FALSE(pool_->Set(env_.ctx(), "sqliteSettingsDB",
                          vorntypes::kSettingsDb, sqlite_));
  EXPECT_THAT(controls(), HasSubstr("Сменить тип БД параметров"));
}

TEST_F(SettingsDbPagesTest, SaveKeepsAStoredPasswordPostedEmpty) {
  struct {
    const char* posted;
    const char* stored;
  } cases[] = {{"", "old"}, {"new", "new"}};
  // The rounds share cfg::Cfg and their order matters: the empty post must run while "old" is
  // still stored. check is true and the post is confirmed, so Save stores at once without asking.
  for (const auto& c : cases) {
    tk::Result page = Save(env_.ctx(), &session_,
                           {{"plugin_name", "testSettingsDB"},
                            {"confirmed", "true"},
                            {"Host", "h2"},
                            {"Password", c.posted}});
    EXPECT_THAT(page.Block.Html(0), HasSubstr("БД параметров настроена"));
    ASSERT_TRUE(cfg::Cfg.SettingsDB);
    // The whole map is compared, which also shows that plugin_name and confirmed are not stored as
    // parameters.
    EXPECT_EQ(cfg::Cfg.SettingsDB->Params,
              (std::map<std::string, std::string>{{"Host", "h2"},
                                                  {"Password", c.stored}}));
  }
  // Read after the loop, so the file holds the second round's password.
  std::string record = testing::ReadFile(env_.dir() + "/cfg.gob");
  EXPECT_THAT(record, HasSubstr("\"Password\": \"new\""));
}

TEST_F(SettingsDbPagesTest, SaveChecksTheChoiceBeforeItIsStored) {
  const cfg::systemConfig before = cfg::Cfg;
  // Password is left out of the post, so a value stored for it later can only come from the
  // existing record.
  const Params posted = {{"plugin_name", "testSettingsDB"}, {"Host", "typed"}};

  // Refused: the form again, with the message and what was typed.
  db_->check = commerr::Fail(commerr::Refuse("Хост", "нет такого"));
  tk::Result page = Save(env_.ctx(), &session_, posted);
  // The posted name is that of the open database, so Refused leaves "new" unset and Edit shows the
  // current database's form.
  EXPECT_EQ(page.Title, "Настройка текущей БД параметров");
  std::string html = page.Block.Html(0);
  EXPECT_THAT(html, HasSubstr("Поле «Хост»: нет такого"));
  EXPECT_THAT(html, HasSubstr("value=\"typed\""));
  EXPECT_EQ(cfg::Cfg.SettingsDB->Params, before.SettingsDB->Params);

  // Refused again once confirmed: nothing stored.
  Params confirmed = posted;
  confirmed["confirmed"] = "true";
  // The confirmation changes nothing here because Save runs the check before it looks at whether
  // the user has agreed.
  page = Save(env_.ctx(), &session_, confirmed);
  EXPECT_THAT(page.Block.Html(0), HasSubstr("Поле «Хост»: нет такого"));
  EXPECT_EQ(cfg::Cfg.SettingsDB->Params, before.SettingsDB->Params);

  // Passed: asked first, with the posted fields to confirm; a database
  // that is not there yet in words of its own, which a confirmed save of
  // an existing one does not stand for.
  const struct {
    bool exists;
    Params post;
    const char* title;
    const char* field;
  } asks[] = {
      {true, posted, "Сохранение параметров БД параметров", "confirmed"},
      {false, posted, "Новая БД параметров", "create_new"},
      {false, confirmed, "Новая БД параметров", "create_new"},
  };
  for (const auto& ask : asks) {
    // Assigning a bool also replaces the refusal left from the checks above.
    db_->check = ask.exists;
    page = Save(env_.ctx(), &session_, ask.post);
    EXPECT_EQ(page.Title, ask.title);
    html = page.Block.Html(0);
    EXPECT_THAT(html,
                HasSubstr(fmt::format(
                    "name=\"{}\" type=\"hidden\" value=\"true\"", ask.field)));
    EXPECT_THAT(html,
                HasSubstr("name=\"Host\" type=\"hidden\" value=\"typed\""));
    // The apostrophe is looked for as &#39; because the script stands inside an escaped attribute.
    EXPECT_THAT(html, HasSubstr("confirm(&#39;Сервер будет перезапущен"));
    EXPECT_EQ(cfg::Cfg.SettingsDB->Params, before.SettingsDB->Params);
  }

  // Confirmed: stored, without the confirmation's own field.
  for (const auto& ask : {asks[0], asks[1]}) {
    db_->check = ask.exists;
    Params post = posted;
    post[ask.field] = "true";
    // Gives each round its own Host, so the second cannot pass on the value stored by the first.
    post["Host"] = ask.field;
    page = Save(env_.ctx(), &session_, post);
    EXPECT_THAT(page.Block.Html(0), HasSubstr("БД параметров настроена"));
    // Password is still "old" though it was not posted, and the confirming field is absent from
    // the stored map.
    EXPECT_EQ(cfg::Cfg.SettingsDB->Params,
              (std::map<std::string, std::string>{{"Host", ask.field},
                                                  {"Password", "old"}}));
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::settingsdb
