// The action tables, their dispatch and the hand-off to plugin pages.
#include "ctl_ng/actions/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "lib/vorntypes/plugin.h"
#include "testing/ctx.h"
#include "testing/journal_capture.h"

namespace vorn::ctl_ng::actions {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The administrator's names, in the order of the console's vocabulary.
const std::vector<std::string> kAdmin = {
    "main",
    "settings",
    "update_settings",
    "dkim",
    "dkim_genkey",
    "save_dkim_key",
    "delete_dkim_key",
    "ips_whitelist",
    "senders_whitelist",
    "ips_blacklist",
    "senders_blacklist",
    "whitelist_ip",
    "unwhitelist_ip",
    "whitelist_sender",
    "unwhitelist_sender",
    "blacklist_ip",
    "unblacklist_ip",
    "blacklist_sender",
    "unblacklist_sender",
    "banned_ips",
    "unban_ip",
    "userdb_providers",
    "add_userdb_provider",
    "edit_userdb_provider",
    "add_usedb_provider_settings",
    "update_userdb_provider_settings",
    "delete_userdb_provider",
    "userdb_ctl",
    "mail_storages",
    "add_mail_storage",
    "edit_mail_storage",
    "add_mail_storage_settings",
    "update_mail_storage_settings",
    "delete_mail_storage",
    "mailstor_ctl",
    "global_rules_domains",
    "global_rules",
    "global_rule_edit",
    "global_rule_edit_process",
    "global_rule_delete",
    "global_rule_move",
    "shared_folder_domains",
    "sf_folder_list",
    "sf_add_folder_page",
    "sf_add_folder",
    "sf_edit_folder",
    "sf_delete_folder",
    "sf_email_access",
    "sf_group_access",
    "sf_delete_email_access",
    "sf_add_email_access",
    "sf_delete_group_access",
    "sf_add_group_access",
    "smtp_queue",
    "smtp_queue_type",
    "edit_smtp_queue",
    "save_smtp_queue",
    "smtp_queue_ctl",
    "settingsdb",
    "settingsdb_type",
    "edit_settingsdb",
    "save_settingsdb",
    "settingsdb_ctl",
    "misc",
    "edit_misc",
    "misc_ctl",
    "migration",
    "migration_edit",
    "migration_delete",
    "migration_save",
    "calendars",
    "cals_domains",
    "cals_settings",
    "cals_settings_update",
    "cals_my_list",
    "cals_add_calendar",
    "cals_delete_calendar",
    "cals_add_calendar_page",
    "cals_update_calendar_page",
    "cals_update_calendar",
    "cals_edit_access",
    "cals_email_access",
    "cals_add_email_access",
    "cals_add_email_access_menu",
    "cals_update_email_access_perm",
    "cals_delete_email_access",
    "cals_group_access",
    "cals_add_group_access_menu",
    "cals_add_group_access",
    "cals_delete_group_access",
    "cals_update_group_access_perm",
};
// The names only the users' console has.
const std::vector<std::string> kUserOnly = {
    "rules",       "rule_edit", "rule_edit_process",
    "rule_delete", "rule_move", "cals_shared_list",
};

// The set drops the order, so kAdmin, kept in console order, can be compared with the sorted keys
// of the table. When a comparison fails, gtest prints both sets of names.
std::set<std::string> Names(const Table& table) {
  std::set<std::string> names;
  for (const auto& [name, page] : table) names.insert(name);
  return names;
}

// Pins the vocabulary of both tables, then checks that a name found in both leads to the same
// function.
TEST(TablesTest, NamesAndSharedPages) {
  // Counts the vector itself, because the set comparison below cannot see a name that is listed
  // twice.
  EXPECT_EQ(kAdmin.size(), 91u);
  EXPECT_EQ(Names(List), std::set<std::string>(kAdmin.begin(), kAdmin.end()));
  // The action name is spelled "usedb", without the "r" that its neighbours have. Links and forms
  // must use this spelling to reach the page.
  EXPECT_TRUE(List.contains("add_usedb_provider_settings"));

  // Derives the shared names from kAdmin by rule instead of listing them again: 11 names with
  // "sf_", 19 calendar names and "main" make the 31 checked below.
  std::set<std::string> shared;
  for (const auto& name : kAdmin) {
    // The two exclusions match whole names, so "cals_settings" is left to the administrator while
    // "cals_settings_update" still counts as shared.
    bool calendar = name == "calendars" ||
                    (name.starts_with("cals_") && name != "cals_domains" &&
                     name != "cals_settings");
    if (name.starts_with("sf_") || calendar || name == "main")
      shared.insert(name);
  }
  EXPECT_EQ(shared.size(), 31u);
  std::set<std::string> user = shared;
  user.insert(kUserOnly.begin(), kUserOnly.end());
  // The 31 shared names and the 6 of kUserOnly make 37. A name added to one console only has to be
  // entered in the matching list here, or the comparison fails.
  EXPECT_EQ(Names(UserList), user);
  EXPECT_EQ(UserList.size(), 37u);

  using Page = tk::Result (*)(const context::Context&, structs::Session*,
                              elements::Params);
  // std::function has no comparison between two functions, so the test takes out the plain
  // function pointers and compares those.
  for (const auto& name : shared) {
    // The home pages are built; the server's tests show them.
    if (name == "main") continue;
    // One registration serves both consoles.
    const Page* admin = List.at(name).target<Page>();
    const Page* user = UserList.at(name).target<Page>();
    // target() gives null unless the stored callable has exactly the type Page. A shared page
    // registered as a lambda or a bound object therefore stops here, before the pointer is
    // dereferenced.
    ASSERT_NE(admin, nullptr) << name;
    ASSERT_NE(user, nullptr) << name;
    EXPECT_EQ(*admin, *user) << name;
  }
}

// Both dispatchers look only into their own table, and they treat the session's Domain
// differently.
TEST(TablesTest, DoAndUserDo) {
  auto ctx = testing::CtxWith(testing::DebugValues(false));
  // "kept" is a marker: it shows later whether a dispatcher has written to Domain.
  structs::Session session{.Domain = "kept"};
  // The first two names exist in UserList alone, so Do must not fall back to the other table. The
  // last two are in neither.
  for (const char* name : {"rules", "cals_shared_list", "nothing", ""}) {
    auto page = Do(ctx, &session, name, {});
    ASSERT_FALSE(page) << name;
    EXPECT_EQ(commerr::UnTrace(page.error()).Text(), "no such action");
  }
  // The failed calls posted no "mail_domain". Had Do set Domain before it looked up the action,
  // the marker would be empty by now.
  EXPECT_EQ(session.Domain, "kept");
  // The opposite direction: "settings" is in List but not in UserList.
  auto page = UserDo(ctx, &session, "settings", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(commerr::UnTrace(page.error()).Text(), "no such action");

  // The posted "x" must not reach Domain, which UserDo leaves alone. Only the dispatch is checked:
  // a page that shows a failure is still an answer.
  ASSERT_TRUE(UserDo(ctx, &session, "rules", {{"mail_domain", "x"}}));
  EXPECT_EQ(session.Domain, "kept");
  // A page of the test's own, which reads nothing.
  List["test_page"] = [](const context::Context&, structs::Session*,
                         elements::Params) { return tk::Result{}; };
  // Do copies the posted domain into the session, so "kept" becomes "d.test".
  ASSERT_TRUE(Do(ctx, &session, "test_page", {{"mail_domain", "d.test"}}));
  EXPECT_EQ(session.Domain, "d.test");
  // Without the field Domain is emptied, so the domain of the previous request does not carry over
  // into this one.
  ASSERT_TRUE(Do(ctx, &session, "test_page", {}));
  EXPECT_EQ(session.Domain, "");
  // List is shared by the whole test program, and a leftover name would break the exact comparison
  // in NamesAndSharedPages when the tests are shuffled or repeated.
  List.erase("test_page");
}

TEST(PluginCtlTest, HandOff) {
  // std::any remembers the exact type put into it, so the answer is the shared pointer and not the
  // page it points to.
  auto page = std::make_shared<tk::Result>(
      tk::Result{.Title = "Plugin page",
                 .Block = elements::Text("body"),
                 .BackAction = tk::BackAction{.Action = "misc"}});
  // A null `debug` marks the case that must succeed. Otherwise it is the text expected in the
  // journal. The "no sub_action" case has a valid answer ready, so its failure can only come from
  // the missing field.
  struct {
    const char* name;
    elements::Params params;
    commerr::Result<std::any> answer;
    const char* debug;  // for the error page
  } cases[] = {
      {"page", {{"sub_action", "list"}, {"x", "1"}}, std::any(page), nullptr},
      {"no sub_action",
       {{"x", "1"}},
       std::any(page),
       "no such key: sub_action"},
      {"plugin fails",
       {{"sub_action", "list"}},
       commerr::Fail(commerr::New("plugin not found")),
       "plugin not found"},
      {"no page",
       {{"sub_action", "list"}},
       std::any(std::string("page")),
       "misc_ctl returns invalid result"},
      {"empty page",
       {{"sub_action", "list"}},
       std::any(vorntypes::WebPage()),
       "misc_ctl returns invalid result"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the lines of one failure from satisfying the check of the
    // next.
    testing::JournalCapture journal;
    // Stays empty unless PluginCtl calls the plugin, and then holds what the plugin was given.
    std::optional<std::pair<std::string, elements::Params>> called;
    tk::Result result = PluginCtl(
        testing::CtxWith(testing::DebugValues(true)), "misc_ctl", c.params,
        [&](const std::string& sub_action, elements::Params params) {
          called.emplace(sub_action, std::move(params));
          return c.answer;
        });
    // The cause is looked for in the first journal line, while the page itself is recognised by
    // its title.
    if (c.debug) {
      EXPECT_EQ(result.Title, "Ошибка") << c.name;
      ASSERT_FALSE(journal.lines().empty()) << c.name;
      EXPECT_THAT(journal.lines().front().second, HasSubstr(c.debug)) << c.name;
      continue;
    }
    // Stops here if the plugin was never called, since the next lines dereference `called`.
    ASSERT_TRUE(called);
    EXPECT_EQ(called->first, "list");
    // "sub_action" travels as an argument of its own and is gone from the fields: of
    // {"sub_action", "x"} only "x" is left.
    EXPECT_EQ(called->second, (elements::Params{{"x", "1"}}));
    EXPECT_EQ(result.Title, "Plugin page");
    // Finished for the console: the title over the plugin's content, and
    // "Назад" under the buttons.
    EXPECT_THAT(result.Block.Html(0), HasSubstr("Plugin page"));
    EXPECT_THAT(result.Block.Html(0), HasSubstr("body"));
    // back() on an empty list is undefined, hence the assertion first.
    ASSERT_FALSE(result.Controls.empty());
    EXPECT_THAT(result.Controls.back().Html(0), HasSubstr("Назад"));
    // A page that succeeds writes nothing to the journal, even with the debug values switched on.
    EXPECT_TRUE(journal.lines().empty());
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::actions
