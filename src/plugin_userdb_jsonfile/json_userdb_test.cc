// The plugin face: identity, instance settings, the operations over a
// database file, the Do actions and the console entry.
#include "plugin_userdb_jsonfile/json_userdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/gojson/gojson.h"
#include "lib/vornerrors/vornerrors.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/result.h"
#include "plugin_userdb_jsonfile/plugin_errors/plugin_errors.h"
#include "plugin_userdb_jsonfile/tools/tools.h"
#include "plugin_userdb_jsonfile/udb/files.h"
#include "plugin_userdb_jsonfile/udb/test_db.h"
#include "testing/journal_capture.h"
#include "testing/read_only_dir.h"

namespace vorn::plugin_userdb_jsonfile {
namespace {

using structs::JsonDB;
using udb::testutil::Group;
using udb::testutil::kID;
using udb::testutil::ReadText;
using udb::testutil::User;
using Item = std::vector<std::any>;

// The form values of a settings description, key → value.
std::map<std::string, std::string> FormValues(
    const vorntypes::SettingsDesc& desc) {
  // Each entry is a std::any holding a vector of std::any: the key is read at index 1 and the
  // value at index 3. A wrong type makes any_cast throw and a short entry makes at() throw, so a
  // change of the description's layout fails the test. Of two entries with one key the later wins.
  std::map<std::string, std::string> out;
  for (const auto& entry : desc) {
    const auto& item = std::any_cast<const Item&>(entry);
    EXPECT_EQ(std::any_cast<int64_t>(item.at(0)), 1);
    out[std::any_cast<std::string>(item.at(1))] =
        std::any_cast<std::string>(item.at(3));
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so settings and files do not carry over. The
// tests share one source id, kID, and one directory path, Dir(). Each starts with no source listed
// and has to call SetSettings or AddDirectory before it asks about users.
class JsonUserDBTest : public ::testing::Test {
 protected:
  // Only the path is built here. The directory comes into being when SetSettings writes the empty
  // database for a new source.
  std::string Dir() const { return env_.dir() + "/users"; }
  // The name is built from the source id, so two sources can keep their files in one directory.
  std::string File() const {
    return Dir() + "/jsonUserDB_" + std::string(kID) + ".gob";
  }
  // An instance whose file holds a few users, groups and a redirect.
  void AddDirectory() {
    // The settings come first: saving them for a new source writes the empty database that the
    // load below reads. With a file already in place its content is kept and the entries below are
    // appended to it, so a second call on the same file would double the users.
    ASSERT_FALSE(plugin_.SetSettings(
        ctx(), kID, {{"Dir", Dir()}, {"MasterUsersGroup", "Masters"}}));
    auto loaded = udb::LoadJsonDBForUpdate(ctx(), sdbPluginRoot(), kID);
    ASSERT_TRUE(loaded);
    JsonDB& db = loaded->MutableDB();
    // The mixed case shows whether an answer gives the stored spelling or the asked one. Ann has
    // an alternate address and a quota of 50 and is not in Masters, directly or through a group,
    // so she is the user whose master login must fail.
    db.Users.push_back(
        User("u1", "Ann@Example.com", "pw", {"anna@example.com"}, 50));
    db.Users.push_back(User("u2", "boss@example.com", "bpw"));
    // Masters names no user, only the group g2, and boss is in g2. Whatever treats boss as a
    // master must therefore follow nested groups: u2 → g2 → g1.
    db.Groups.push_back(
        Group("g1", "Masters", "masters@example.com", {}, {"g2"}));
    // The empty address is deliberate input: the group still has to appear in the address list.
    db.Groups.push_back(Group("g2", "Admins", "", {"u2"}));
    db.Groups.push_back(Group("g3", "Team", "team@example.com", {"u1", "u2"}));
    db.Redirects.push_back({.Rid = "r1",
                            .Email = "info@example.com",
                            .Destinations = {"team@example.com", "x@else.org"},
                            .Name = "Info"});
    ASSERT_FALSE(loaded->SaveDB(ctx()));
  }
  const Context& ctx() const { return env_.ctx(); }
  // The failures of the questions about a user of `source_id`, each of
  // which must fail.
  std::vector<Error> UserQuestionFailures(const std::string& source_id) {
    // These five calls all reach the database through Load in json_userdb.cc, which decides
    // between an unknown source and an unavailable database. Callers check that every one of them
    // reports the same kind of failure.
    const std::string ann = "ann@example.com";
    std::vector<Error> out;
    // The lambda is generic because the five results carry different value types. An unexpected
    // success is reported and adds nothing to the list, so error() is not asked of a result that
    // holds a value.
    auto add = [&](const auto& result) {
      EXPECT_FALSE(result);
      if (!result) out.push_back(result.error());
    };
    add(plugin_.Auth(ctx(), source_id, ann, "pw", false));
    add(plugin_.UserByEmail(ctx(), source_id, ann));
    add(plugin_.NormalEmail(ctx(), source_id, ann));
    add(plugin_.ExpandAlias(ctx(), source_id, "info@example.com"));
    add(plugin_.UserQuotaMB(ctx(), source_id, ann));
    return out;
  }
  Result<std::any> Do(const std::string& action, vorntypes::Params params) {
    // Any source_id given by the caller is overwritten. A test that asks about another source, or
    // about none, has to call plugin_.Do itself.
    params["source_id"] = std::string(kID);
    return plugin_.Do(ctx(), action, std::move(params));
  }

  // Members are destroyed in reverse order, so the environment with its settings outlives the
  // plugin declared after it.
  testing::SqliteSettingsEnv env_;
  // It has no console pages. Web on this object therefore ends either in a fault page, in a load
  // failure or in ErrActionNotFound; tests that need a working page build a plugin of their own,
  // which sees the same sources because these live in the settings and not in the object.
  jsonUserDB plugin_;
};

TEST_F(JsonUserDBTest, Identity) {
  EXPECT_EQ(plugin_.GetName(ctx()).value(), "jsonFileUserDB");
  EXPECT_EQ(plugin_.GetDesc(ctx()).value(), "JSON File User DB");
  EXPECT_EQ(plugin_.GetVersion(ctx()).value(), "1.0.1");
  EXPECT_EQ(plugin_.GetPType(ctx()).value(), 1);
  EXPECT_EQ(sdbPluginRoot(), "plugins|1|jsonFileUserDB");
  // The second round shows that Init may be repeated and that the answers do not depend on how
  // often it ran.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(plugin_.Init(ctx()));
    EXPECT_TRUE(plugin_.WebExists(ctx()));
    EXPECT_FALSE(plugin_.IsShared(ctx()));
  }
  EXPECT_EQ(FormValues(plugin_.GetEmptySettings(ctx()).value()),
            (std::map<std::string, std::string>{{"Dir", ""},
                                                {"MasterUsersGroup", ""}}));
}

TEST_F(JsonUserDBTest, InstanceSettings) {
  const std::string list = "plugins|1|jsonFileUserDB|SourceIDs";
  auto missing = plugin_.GetSettings(ctx(), kID);
  ASSERT_FALSE(missing);
  EXPECT_EQ(commerr::UnTrace(missing.error()).Text(),
            "no settings for this source id");

  // A directory that is not absolute, or where the file could not be
  // kept, is refused, naming the field, and nothing is stored.
  const std::string file = env_.dir() + "/file";
  // A plain file in the way gives two different refusals below: the path itself is no directory,
  // while file + "/d" has a part that is none.
  udb::testutil::WriteText(file, "");
  const std::string absolute =
      "нужен абсолютный путь к каталогу (начинается с «/»)";
  const std::pair<std::string, std::string> refused_dirs[] = {
      {"", absolute},           {"db", absolute},
      {" /d", absolute},        {"./d", absolute},
      {file, "это не каталог"}, {file + "/d", "часть пути — не каталог"},
  };
  // The leading space in " /d" is not trimmed, so that path counts as not absolute. The source
  // list is read after each try because a refusal must come before anything is stored.
  for (const auto& [dir, need] : refused_dirs) {
    Error refused = plugin_.SetSettings(ctx(), kID, {{"Dir", dir}});
    EXPECT_EQ(commerr::RefusalText(refused),
              "Поле «Directory path of user/group databases»: " + need)
        << dir;
    EXPECT_TRUE(env_.settings().GetStringList(ctx(), list).value().empty());
  }
  // The source is saved twice with different values. The id must still be listed once, the
  // trailing space of the directory must survive, and the second form, which leaves
  // MasterUsersGroup out, must clear the earlier "M" instead of keeping it.
  ASSERT_FALSE(plugin_.SetSettings(
      ctx(), kID, {{"Dir", Dir() + "/d "}, {"MasterUsersGroup", "M"}}));
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"Dir", Dir() + "/e "}}));
  EXPECT_EQ(env_.settings().GetStringList(ctx(), list).value(),
            (std::vector<std::string>{kID}));
  EXPECT_EQ(FormValues(plugin_.GetSettings(ctx(), kID).value()),
            (std::map<std::string, std::string>{{"Dir", Dir() + "/e "},
                                                {"MasterUsersGroup", ""}}));

  // DelSettings returns this error without a trace, so it can be compared directly. The source
  // that is listed must stay listed.
  Error unknown =
      plugin_.DelSettings(ctx(), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(unknown, plugin_errors::ErrNoSuchSourceID);
  EXPECT_EQ(env_.settings().GetStringList(ctx(), list).value().size(), 1u);

  ASSERT_FALSE(plugin_.DelSettings(ctx(), kID));
  EXPECT_TRUE(env_.settings().GetStringList(ctx(), list).value().empty());
  // A deleted key reads as an empty text, not as a failure, so the value itself is checked.
  EXPECT_EQ(env_.settings()
                .GetString(ctx(), "plugins|1|jsonFileUserDB|" +
                                      std::string(kID) + "|Dir")
                .value(),
            "");
}

TEST_F(JsonUserDBTest, DeletingSettingsKeepsTheFile) {
  AddDirectory();
  ASSERT_FALSE(plugin_.DelSettings(ctx(), kID));
  EXPECT_TRUE(std::filesystem::exists(File()));
  // With the id off the list the load fails as ErrNoSuchID although the file is still on disk: the
  // settings decide whether a source exists, not the file.
  auto gone = plugin_.UserByEmail(ctx(), kID, "ann@example.com");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(commerr::Is(gone.error(), plugin_errors::ErrNoSuchID));
}

TEST_F(JsonUserDBTest, AddressOperations) {
  AddDirectory();
  // The question has a leading space and other letter case. Both are ignored in the search, and
  // the answer is the address as the file spells it.
  EXPECT_EQ(plugin_.UserByEmail(ctx(), kID, " ANN@example.com").value(),
            "Ann@Example.com");
  // An alternate address does not find its user here, because UserByEmail answers for primary
  // addresses. The three calls differ on the same input: this one fails, NormalEmail gives an
  // empty text, and ExpandAlias gives the primary address.
  auto alternate = plugin_.UserByEmail(ctx(), kID, "anna@example.com");
  ASSERT_FALSE(alternate);
  EXPECT_TRUE(
      commerr::Is(alternate.error(), plugin_errors::ErrNoSuchUserEmail));
  EXPECT_EQ(commerr::UnTrace(alternate.error()).Text(),
            "no user with this email");
  EXPECT_EQ(plugin_.NormalEmail(ctx(), kID, "anna@example.com").value(), "");
  EXPECT_EQ(plugin_.NormalEmail(ctx(), kID, "ann@example.com").value(),
            "Ann@Example.com");
  EXPECT_EQ(plugin_.ExpandAlias(ctx(), kID, "anna@example.com").value(),
            (std::vector<std::string>{"Ann@Example.com"}));
  EXPECT_THAT(plugin_.ExpandAlias(ctx(), kID, "info@example.com").value(),
              ::testing::UnorderedElementsAre(
                  "Ann@Example.com", "boss@example.com", "x@else.org"));
  EXPECT_EQ(plugin_.UserQuotaMB(ctx(), kID, "ann@example.com").value(), 50);
  // An unknown user gives -1 as a value, not an error, so a caller has to test for it before using
  // the number as a quota.
  EXPECT_EQ(plugin_.UserQuotaMB(ctx(), kID, "nobody@example.com").value(), -1);
  EXPECT_TRUE(plugin_.Auth(ctx(), kID, "ann@example.com", "pw", false).value());
  // The password is right and the refusal is due to the alternate address: login takes the primary
  // one. A refused login is the value false; an error is kept for a database that could not be
  // asked.
  EXPECT_FALSE(
      plugin_.Auth(ctx(), kID, "anna@example.com", "pw", false).value());
  EXPECT_TRUE(
      plugin_.Auth(ctx(), kID, "boss@example.com", "bpw", true).value());
  // The same address and password pass with master off. Only the missing membership in Masters
  // turns the answer to false.
  EXPECT_FALSE(plugin_.Auth(ctx(), kID, "ann@example.com", "pw", true).value());
}

TEST_F(JsonUserDBTest, OperationsOfAnUnknownSourceFail) {
  const std::string other = "ffffffffffffffffffffffffffffffff";
  // No such database: nothing that a later try would read.
  for (Error err : UserQuestionFailures(other)) {
    // Load passes ErrNoSuchID through and does not wrap it as unavailable. The two must stay
    // apart, because unavailable means that the users are unknown for now, while here there is no
    // such source.
    EXPECT_TRUE(commerr::Is(err, plugin_errors::ErrNoSuchID)) << err.Text();
    EXPECT_FALSE(commerr::Is(err, vornerrors::ErrUserDBUnavailable));
  }
}

// Reading needs no write access: a database on a read-only file system
// answers every question about its users, and only what writes (the
// settings form, a change on the console) is refused, naming the field.
TEST_F(JsonUserDBTest, ADatabaseTheServerCanOnlyReadServesItsUsers) {
  AddDirectory();
  const std::string before = ReadText(File());
  testing::ReadOnlyDir read_only(Dir());
  // A fatal assertion inside a helper only leaves the helper, so this macro is needed to stop the
  // test if the directory could not be made read-only. The checks below would mean nothing then.
  ASSERT_NO_FATAL_FAILURE(read_only.Apply());

  EXPECT_TRUE(plugin_.Auth(ctx(), kID, "ann@example.com", "pw", false).value());
  EXPECT_FALSE(
      plugin_.Auth(ctx(), kID, "ann@example.com", "bad", false).value());
  EXPECT_TRUE(
      plugin_.Auth(ctx(), kID, "boss@example.com", "bpw", true).value());
  EXPECT_EQ(plugin_.UserByEmail(ctx(), kID, "ann@example.com").value(),
            "Ann@Example.com");
  EXPECT_EQ(plugin_.NormalEmail(ctx(), kID, "nobody@example.com").value(), "");
  EXPECT_THAT(plugin_.ExpandAlias(ctx(), kID, "info@example.com").value(),
              ::testing::UnorderedElementsAre(
                  "Ann@Example.com", "boss@example.com", "x@else.org"));
  EXPECT_EQ(plugin_.UserQuotaMB(ctx(), kID, "ann@example.com").value(), 50);

  const std::string cannot_write =
      "Поле «Directory path of user/group databases»: сервер не может "
      "писать в этот каталог";
  // The directory is the one already stored and only the group differs, yet the save is refused
  // because the directory is checked for writing first. The last check of the settings shows that
  // the group stayed "Masters".
  EXPECT_EQ(commerr::RefusalText(plugin_.SetSettings(
                ctx(), kID, {{"Dir", Dir()}, {"MasterUsersGroup", "M"}})),
            cannot_write);
  // The page changes the database in memory and then tries to save. It answers with the refusal's
  // text, or with "saved" when there is none, so the test sees what an administrator would be
  // told.
  jsonUserDB plugin(
      {{"add_user", [](const Context& ctx, udb::LoadedJson& db,
                       const vorntypes::FormParams& form) {
          db.MutableDB().Users.push_back(User("n", form.at("email"), "pw"));
          return std::any(
              commerr::RefusalText(db.SaveDB(ctx)).value_or("saved"));
        }}});
  auto page =
      plugin.Web(ctx(), kID, "add_user", {{"email", "new@example.com"}});
  // Web itself succeeds: loading for a change works without write access and the refusal comes
  // from SaveDB inside the page. The file must still hold its old bytes afterwards.
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(std::any_cast<std::string>(*page), cannot_write);
  EXPECT_EQ(ReadText(File()), before);
  EXPECT_EQ(FormValues(plugin_.GetSettings(ctx(), kID).value()),
            (std::map<std::string, std::string>{
                {"Dir", Dir()}, {"MasterUsersGroup", "Masters"}}));

  // An instance there whose file is missing has nothing to read.
  const std::string other = "ffffffffffffffffffffffffffffffff";
  // The settings form would refuse this directory, since the server cannot write there, so the
  // instance is set up by the helper.
  udb::testutil::AddInstance(env_, other, Dir(), "", false);
  for (Error err : UserQuestionFailures(other)) {
    EXPECT_TRUE(commerr::Is(err, vornerrors::ErrUserDBUnavailable))
        << err.Text();
  }
}

// A database that cannot be read tells nothing about its users: every
// question fails as unavailable, never as for an unknown user, and the
// journal names the setting of the provider's directory.
TEST_F(JsonUserDBTest, ADatabaseThatCannotBeReadIsUnavailable) {
  AddDirectory();
  const std::string file = env_.dir() + "/file";
  udb::testutil::WriteText(file, "");
  const std::string setting = tools::DirKey(sdbPluginRoot(), kID);
  // The spoil functions capture by reference and run in the loop, not while the table is built.
  // The first two cases leave the file alone and change just the stored directory; the others keep
  // the directory's setting and damage what lies at it.
  const struct {
    std::string name;
    std::string dir;              // stored as the directory
    std::function<void()> spoil;  // done to the database file
    std::string logged;           // in the journal's error line
  } cases[] = {
      {"directory became a file", file, [] {},
       "holds a directory the server cannot use (\"" + file +
           "\": not a directory)"},
      {"directory under a file", file + "/users", [] {},
       "(\"" + file + "/users\": a part of the path is not a directory)"},
      {"file is a directory", Dir(),
       [&] {
         std::filesystem::remove(File());
         std::filesystem::create_directory(File());
       },
       "holds a directory whose user database cannot be read (\"" + Dir() +
           "\": read " + File() + ": Is a directory)"},
      {"file is not JSON", Dir(),
       [&] { udb::testutil::WriteText(File(), "Users: ann"); },
       "(\"" + Dir() + "\": decode " + File() + ": "},
      {"file is empty", Dir(), [&] { udb::testutil::WriteText(File(), ""); },
       "(\"" + Dir() + "\": decode " + File() + ": EOF)"},
      {"file is missing", Dir(), [&] { std::filesystem::remove(File()); },
       "(\"" + Dir() + "\": open " + File() + ": No such file or directory)"},
      {"directory is missing", Dir(),
       [&] { std::filesystem::remove_all(Dir()); },
       "(\"" + Dir() + "\": open " + File() + ": No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made afresh outside the form, which writes no file in place of its
    // own one that is missing.
    std::filesystem::remove_all(File());
    // Starting from an empty file keeps AddDirectory from adding its users to those of the case
    // before. Its save also puts Dir() back after a case that stored another directory.
    ASSERT_TRUE(udb::CreateEmptyDB(File()));
    AddDirectory();
    c.spoil();
    // Written straight into the settings, after the damage, because the form would refuse a
    // directory such as a plain file. For the cases that use Dir() the value stays the same.
    ASSERT_FALSE(env_.settings().SetString(ctx(), setting, c.dir));
    // Taken after the damage: true when something still lies at the path, even a directory or
    // broken text, and false for the missing ones. Comparing with it later shows that no question
    // created a file.
    const bool was_there = std::filesystem::exists(File());
    // Opened after the set-up, so the lines looked at come from the five questions.
    testing::JournalCapture journal;
    for (Error err : UserQuestionFailures(kID)) {
      EXPECT_TRUE(commerr::Is(err, vornerrors::ErrUserDBUnavailable))
          << err.Text();
    }
    // Nothing is written in place of what cannot be read.
    EXPECT_EQ(std::filesystem::exists(File()), was_there);
    // One matching line is enough, but the priority, the setting's name and the case's own text
    // must all be in that same line. Priority 3 is the error level of the journal.
    bool logged = false;
    for (const auto& [priority, line] : journal.lines()) {
      logged |=
          priority == 3 &&
          line.starts_with("[System error] setting " + setting + " holds") &&
          line.find(c.logged) != std::string::npos;
    }
    EXPECT_TRUE(logged) << c.logged;
  }
}

TEST_F(JsonUserDBTest, GlobalAddressList) {
  AddDirectory();
  auto all = plugin_.GetGALAllObjectsInfos(ctx(), kID).value();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& info : all) got.emplace_back(info.Email, info.DisplayName);
  // The order is groups, then users, then redirects, each in file order. Entries without an
  // address or a display name are listed with an empty text and not skipped, so six entries in the
  // file give six here.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"masters@example.com", "Masters"},
                     {"", "Admins"},
                     {"team@example.com", "Team"},
                     {"Ann@Example.com", ""},
                     {"boss@example.com", ""},
                     {"info@example.com", "Info"}}));
  // A single address is looked for among users, then groups, then redirects. This one passes the
  // users and is found as a group, again whatever its letter case.
  EXPECT_EQ(plugin_.GetGALObjectInfo(ctx(), kID, "TEAM@example.com")
                .value()
                ->DisplayName,
            "Team");
  EXPECT_EQ(plugin_.GetGALObjectInfo(ctx(), kID, "info@example.com")
                .value()
                ->DisplayName,
            "Info");
  // An alternate address matches no primary address, no group and no redirect, so the search falls
  // through all three and fails, although the same address can be expanded as an alias.
  auto none = plugin_.GetGALObjectInfo(ctx(), kID, "anna@example.com");
  ASSERT_FALSE(none);
  EXPECT_TRUE(commerr::Is(none.error(), plugin_errors::ErrNoSuchUserEmail));
}

TEST_F(JsonUserDBTest, Actions) {
  AddDirectory();
  auto config = Do("get_config", {});
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(gojson::Marshal(std::any_cast<gojson::Json>(*config)),
            "{\"Dir\":\"" + Dir() + "\",\"MasterUsersGroup\":\"Masters\"}");

  EXPECT_EQ(std::any_cast<std::vector<std::string>>(
                Do("get_group_name_list", {}).value()),
            (std::vector<std::string>{"Masters", "Admins", "Team"}));
  // Boss is in Admins and Team directly and in Masters through Admins. The answer has Admins
  // before Masters, so it does not follow the file order that get_group_name_list gives.
  for (const char* email : {"boss@example.com", "BOSS@EXAMPLE.COM"}) {
    EXPECT_EQ(std::any_cast<std::vector<std::string>>(
                  Do("user_groups", {{"email", std::string(email)}}).value()),
              (std::vector<std::string>{"Admins", "Masters", "Team"}))
        << email;
  }
  // An unknown address has no groups and gives an empty list. The membership question below fails
  // for an unknown user instead, so the two actions need different handling by a caller.
  EXPECT_TRUE(std::any_cast<std::vector<std::string>>(
                  Do("user_groups", {{"email", std::string("x@y")}}).value())
                  .empty());
  // The group is asked for as "masters" while the file has "Masters", and the membership runs
  // through Admins: letter case is ignored and nesting is followed.
  EXPECT_TRUE(std::any_cast<bool>(
      Do("user_is_member_of_group", {{"email", std::string("boss@example.com")},
                                     {"group", std::string("masters")}})
          .value()));
  auto no_user = Do(
      "user_is_member_of_group",
      {{"email", std::string("nobody@x")}, {"group", std::string("Masters")}});
  ASSERT_FALSE(no_user);
  EXPECT_TRUE(commerr::Is(no_user.error(), plugin_errors::ErrNoSuchUserEmail));
}

TEST_F(JsonUserDBTest, CheckBlockIsARowPostingTheCheck) {
  // Asked without a source_id and before any settings exist, since the block is the same for every
  // source and reads no database.
  auto block = plugin_.Do(ctx(), "get_check_block", {});
  ASSERT_TRUE(block) << block.error().Text();
  // The pointer form of any_cast gives null on a wrong type, where the reference form would throw,
  // so a changed answer type fails as an ordinary check.
  const auto* rows = std::any_cast<std::vector<elements::El>>(&*block);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 1u);
  // The script first removes the form's fields named "action" and then adds its own, so that
  // "userdb_check" is the one action posted. The final "return false" stops the button from
  // submitting the form a second time. The &#39; are quotes escaped for the attribute.
  EXPECT_EQ(
      rows->front().Html(0),
      "<tr>\n"
      "    <td>\n\n    </td>\n"
      "    <td>\n"
      "        <button class=\"btn btn-outline-success btn-block\" "
      "onclick=\"(function(){var f = document.getElementById(&#39;form&#39;); "
      "f.querySelectorAll(&#39;[name=action]&#39;).forEach(function(el){"
      "el.remove()}); var a = document.createElement(&#39;input&#39;); "
      "a.type = &#39;hidden&#39;; a.name = &#39;action&#39;; "
      "a.value = &#39;userdb_check&#39;; f.appendChild(a); f.submit();}()); "
      "return false;\">Проверить доступность</button>\n"
      "    </td>\n"
      "</tr>");
}

TEST_F(JsonUserDBTest, ActionFailures) {
  // The source is not set up yet, but the action's name is looked up before any database is read,
  // so the failure is about the action.
  auto unknown = Do("get_ldap_connection_uris", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(commerr::UnTrace(unknown.error()).Text(), "action not found");

  auto unlisted = Do("get_config", {});
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(commerr::UnTrace(unlisted.error()).Text(),
            "no settings for this source id");
  EXPECT_FALSE(Do("get_group_name_list", {}));

  AddDirectory();
  // The source exists by now, so the failure can only come from the parameter, a number where a
  // text is expected. The message must name it.
  auto mistyped = Do("user_groups", {{"email", 5}});
  ASSERT_FALSE(mistyped);
  EXPECT_THAT(mistyped.error().Text(), ::testing::HasSubstr("\"email\""));
}

TEST_F(JsonUserDBTest, CheckAction) {
  auto unlisted = Do("check", {});
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(commerr::Is(unlisted.error(), plugin_errors::ErrNoSuchID));

  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"Dir", Dir() + "/probe"}}));
  auto ok = Do("check", {});
  ASSERT_TRUE(ok) << ok.error().Text();
  // Success carries an empty std::any. A caller must not cast the answer and should look just at
  // whether the call failed.
  EXPECT_FALSE(ok->has_value());
  // Only the database that the settings made is left.
  std::vector<std::string> left;
  for (const auto& entry :
       std::filesystem::directory_iterator(Dir() + "/probe"))
    left.push_back(entry.path().filename());
  EXPECT_THAT(
      left, ::testing::ElementsAre("jsonUserDB_" + std::string(kID) + ".gob"));

  // A directory now takes the name under which the check tries its own file, the id followed by
  // ".gob". That name differs from the database's, which starts with "jsonUserDB_", so the check
  // does not touch the users' file.
  std::filesystem::create_directory(Dir() + "/probe/" + kID + ".gob");
  auto dir = Do("check", {});
  ASSERT_FALSE(dir);
  EXPECT_EQ(commerr::UnTrace(dir.error()).Text(),
            Dir() + "/probe/" + kID + ".gob is a directory");

  // Stored before the form refused it.
  udb::testutil::WriteText(env_.dir() + "/file", "");
  ASSERT_FALSE(env_.settings().SetString(
      ctx(), tools::DirKey(sdbPluginRoot(), kID), env_.dir() + "/file/d"));
  auto cannot = Do("check", {});
  ASSERT_FALSE(cannot);
  EXPECT_THAT(cannot.error().Text(), ::testing::HasSubstr("Not a directory"));
}

TEST_F(JsonUserDBTest, WebWithoutThePageFailsAfterLoading) {
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"Dir", Dir()}}));
  // Web loads the database before it looks for the page, so the failure names the page for a known
  // source and the source for an unknown one.
  auto page = plugin_.Web(ctx(), kID, "main", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(commerr::UnTrace(page.error()).Text(), "action not found");
  EXPECT_TRUE(std::filesystem::exists(File()));  // made by the settings

  auto unknown =
      plugin_.Web(ctx(), "ffffffffffffffffffffffffffffffff", "main", {});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(commerr::Is(unknown.error(), plugin_errors::ErrNoSuchID));
}

// A stored directory that the provider cannot use: each page says that the
// provider does not work, and which field to mend.
TEST_F(JsonUserDBTest, WebOverADirectoryThatCannotBeUsedSaysSo) {
  udb::testutil::WriteText(env_.dir() + "/file", "");
  ASSERT_FALSE(plugin_.SetSettings(ctx(), kID, {{"Dir", Dir()}}));
  ASSERT_FALSE(env_.settings().SetString(
      ctx(), tools::DirKey(sdbPluginRoot(), kID), env_.dir() + "/file"));
  // The plugin has no "main" page, yet the answer is a page: a fault found while loading is
  // answered before the page table is searched.
  auto page = plugin_.Web(ctx(), kID, "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  const auto& shown = std::any_cast<const vorntypes::WebPage&>(*page);
  EXPECT_EQ(shown->Title, "Провайдер БД пользователей не работает");
  EXPECT_THAT(shown->Block.Html(0),
              ::testing::HasSubstr("Поле «Directory path of user/group "
                                   "databases»: это не каталог"));
}

// A file that is away: each page says that the provider does not work and
// which file to put back, and none writes one in its place; once it is
// back, the pages serve it.
TEST_F(JsonUserDBTest, WebOverAMissingFileSaysSo) {
  AddDirectory();
  std::filesystem::rename(File(), File() + ".away");
  // The page returns the number of users, so a served page can be told from the fault page by its
  // type and value.
  jsonUserDB plugin({{"main", [](const Context&, udb::LoadedJson& db,
                                 const vorntypes::FormParams&) {
                        return std::any(db.DB().Users.size());
                      }}});
  auto page = plugin.Web(ctx(), kID, "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  const auto& shown = std::any_cast<const vorntypes::WebPage&>(*page);
  EXPECT_EQ(shown->Title, "Провайдер БД пользователей не работает");
  EXPECT_THAT(shown->Block.Html(0),
              ::testing::HasSubstr("Файл базы пользователей " + File() +
                                   " сейчас не прочитать"));
  EXPECT_FALSE(std::filesystem::exists(File()));

  std::filesystem::rename(File() + ".away", File());
  // The same plugin object serves the file again because each call of Web loads it anew. No
  // failure is remembered.
  page = plugin.Web(ctx(), kID, "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(std::any_cast<size_t>(*page), 2u);
}

// The settings form writes the empty database only for a new source, or
// one moved to a directory that holds no file of it, and then says so; a
// file that a directory holds is kept.
TEST_F(JsonUserDBTest, TheSettingsFormWritesTheDatabaseOnlyOfANewPlace) {
  auto save = [&](const std::string& dir) {
    return plugin_.SetSettingsNoted(ctx(), kID,
                                    {{"Dir", dir}, {"MasterUsersGroup", "M"}});
  };
  auto made = [](const std::string& path) {
    return "В каталоге не было файла базы пользователей: создан новый, "
           "пустой файл " +
           path + ".";
  };
  const std::string empty =
      "{\n\t\"Users\": null,\n\t\"Groups\": null,\n\t\"Redirects\": "
      "null\n}";
  auto created = save(Dir());
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(*created, made(File()));
  EXPECT_EQ(ReadText(File()), empty);

  // Filling the file makes its text differ from the empty database, so the rows below can tell a
  // kept file from one written over.
  AddDirectory();
  const std::string before = ReadText(File());
  const std::string moved = env_.dir() + "/moved";
  std::filesystem::create_directory(moved);
  const std::string moved_file = moved + "/jsonUserDB_" + kID + ".gob";
  // The rows depend on their order: each save starts from the directory stored by the row before.
  // Moving to a place without the file gives a note, and coming back to Dir() or to "moved" gives
  // none, because the file is already there.
  const struct {
    std::string dir, note, file;
  } saves[] = {
      {Dir(), "", File()},
      {Dir() + "/", "", File()},
      // An empty directory, then one that is not there yet.
      {moved, made(moved_file), moved_file},
      {Dir(), "", File()},
      {env_.dir() + "/new/deeper",
       made(env_.dir() + "/new/deeper/jsonUserDB_" + kID + ".gob"),
       env_.dir() + "/new/deeper/jsonUserDB_" + kID + ".gob"},
      // Moved back to a directory that holds its file.
      {moved, "", moved_file},
  };
  for (const auto& c : saves) {
    SCOPED_TRACE(c.dir);
    auto note = save(c.dir);
    ASSERT_TRUE(note) << note.error().Text();
    EXPECT_EQ(*note, c.note);
    EXPECT_EQ(FormValues(plugin_.GetSettings(ctx(), kID).value()).at("Dir"),
              c.dir);
    EXPECT_EQ(ReadText(c.file), c.file == File() ? before : empty);
  }
  EXPECT_EQ(ReadText(File()), before);
}

// The provider's own file away from its stored directory (moved aside,
// being restored, a mount not up): the save is refused as the directory's
// field, and nothing is stored or made, neither the file nor its
// directory, so that the file put back is served at once.
TEST_F(JsonUserDBTest, TheSettingsFormWritesNothingInPlaceOfAFileAway) {
  AddDirectory();
  const std::string before = ReadText(File());
  const auto stored = FormValues(plugin_.GetSettings(ctx(), kID).value());
  const std::string refusal =
      "Поле «Directory path of user/group databases»: файла базы "
      "пользователей " +
      File() +
      " нет на месте, параметры не сохранены. Верните файл на место: "
      "провайдер заработает сразу, без перезапуска сервера";
  const std::string away = env_.dir() + "/away";
  // The directory however it is spelled: through a link to it, which leads
  // nowhere while the directory is away, or with a step up and back.
  const std::string link = env_.dir() + "/link";
  std::filesystem::create_directory_symlink(Dir(), link);
  // While the directory is away, the system cannot resolve this path either, as it fails at the
  // missing first part. The form still has to see that it means the stored directory.
  const std::string up_and_back =
      Dir() + "/../" + std::filesystem::path(Dir()).filename().string();
  const struct {
    std::string what, from, to;
  } moves[] = {{"file moved aside", File(), away},
               {"directory moved aside", Dir(), away}};
  // Both moves can use the same target name because each round moves its item back at the end. Two
  // moves with six spellings make twelve refused saves.
  for (const auto& m : moves) {
    std::filesystem::rename(m.from, m.to);
    for (const std::string& typed :
         {Dir(), Dir() + "/", Dir() + "/./", link, link + "/", up_and_back}) {
      SCOPED_TRACE(m.what + ", typed " + typed);
      Error err = plugin_.SetSettings(
          ctx(), kID, {{"Dir", typed}, {"MasterUsersGroup", "Other"}});
      // The refusal names the file by its stored path, whichever spelling was typed.
      EXPECT_EQ(commerr::RefusalText(err), refusal);
      EXPECT_FALSE(std::filesystem::exists(m.from));
      EXPECT_EQ(FormValues(plugin_.GetSettings(ctx(), kID).value()), stored);
    }
    std::filesystem::rename(m.to, m.from);
    EXPECT_EQ(plugin_.NormalEmail(ctx(), kID, "ann@example.com").value(),
              "Ann@Example.com");
  }
  EXPECT_EQ(ReadText(File()), before);
}

// "fault" says why the source does not work, as its pages do.
TEST_F(JsonUserDBTest, FaultAction) {
  // A failure gets a prefix of its own, so it cannot be mistaken for the empty text that means a
  // working source.
  auto fault = [&]() -> std::string {
    auto answer = Do("fault", {});
    if (!answer) return "failed: " + answer.error().Text();
    return std::any_cast<std::string>(*answer);
  };
  AddDirectory();
  EXPECT_EQ(fault(), "");
  std::filesystem::rename(File(), File() + ".away");
  EXPECT_EQ(fault(), "Файл базы пользователей " + File() +
                         " сейчас не прочитать: его нет на месте, к нему нет "
                         "доступа или он повреждён.");
  std::filesystem::rename(File() + ".away", File());
  EXPECT_EQ(fault(), "");
  udb::testutil::WriteText(env_.dir() + "/file", "");
  ASSERT_FALSE(env_.settings().SetString(
      ctx(), tools::DirKey(sdbPluginRoot(), kID), env_.dir() + "/file"));
  EXPECT_EQ(fault(),
            "Поле «Directory path of user/group databases»: это не каталог");
  // Asked of the plugin itself, since the fixture's Do would put kID in. An unlisted source has no
  // fault that an administrator could mend, so the action fails instead of giving a cause.
  auto unlisted =
      plugin_.Do(ctx(), "fault", {{"source_id", std::string(32, 'f')}});
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(commerr::Is(unlisted.error(), plugin_errors::ErrNoSuchID));
}

TEST_F(JsonUserDBTest, WebHandsThePageTheLoadedDatabase) {
  jsonUserDB plugin({{"add_user", [](const Context& ctx, udb::LoadedJson& db,
                                     const vorntypes::FormParams& form) {
                        db.MutableDB().Users.push_back(
                            User("n", form.at("email"), "pw"));
                        Error err = db.SaveDB(ctx);
                        return std::any(db.PluginName + "/" + db.ID +
                                        (err ? " failed" : " saved"));
                      }}});
  // Saving the settings writes the empty database; without it Web would have no source to load and
  // the page would not run.
  ASSERT_FALSE(plugin.SetSettings(ctx(), kID, {{"Dir", Dir()}}));
  auto page =
      plugin.Web(ctx(), kID, "add_user", {{"email", "new@example.com"}});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(std::any_cast<std::string>(*page),
            "jsonFileUserDB/" + std::string(kID) + " saved");
  // This call reads the file again, so finding the user proves that the page's change reached the
  // disk and not just the copy in memory.
  EXPECT_EQ(plugin.UserByEmail(ctx(), kID, "new@example.com").value(),
            "new@example.com");
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile
