// The group and group-member pages over a database made in memory: the
// address steps of the group forms, the loop check of a member group, what
// the handlers store, and the refusals that leave the file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin_userdb_jsonfile/udb/paths.h"
#include "plugin_userdb_jsonfile/web/memory_db.h"
#include "plugin_userdb_jsonfile/web/pages.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

using structs::JsonDB;
using structs::JsonGroup;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testutil::DangerAlert;
using testutil::Html;
using udb::testutil::Group;
using udb::testutil::User;
using Strings = std::vector<std::string>;

// The title of the group list. Handlers show it after a save and also for an unknown gid, so tests
// of a save look at the stored data as well.
constexpr char kList[] = "Список групп в базе JSON";
// Repeated here because the handler's own constant is local to its source file.
constexpr char kLoop[] = "При добавлении группы найдена петля групп-участников";
// The two messages about a foreign domain differ in the field label, which tells whether the
// primary address or an alternate one was refused.
constexpr char kForeign[] =
    "Поле «Адрес e-mail»: нужен адрес в домене example.test";
constexpr char kForeignAlternate[] =
    "Поле «Список дополнительных адресов e-mail»: нужен адрес в домене "
    "example.test";
// Expected for a blank inside an address, even when its domain is the right one.
constexpr char kMalformed[] =
    "Поле «Адрес e-mail»: нужен адрес e-mail вида имя@домен, без пробелов";

// Replaces the whole alternate list of its own copy of the group, so calls can be nested inside
// push_back.
JsonGroup WithAlternates(JsonGroup group, Strings alternates) {
  group.AlternateEmails = structs::NullableList<std::string>(alternates);
  return group;
}

// Team (g1) has the alternate address crew@; Self (g3) has its own primary
// address among its alternates.
JsonDB Base() {
  JsonDB db;
  // The addresses are spread so that each step can be hit: ann@ is a user's primary address, anna@
  // a user's alternate, info@ a redirect.
  db.Users.push_back(User("u1", "ann@example.test", "", {"anna@example.test"}));
  db.Users.push_back(User("u2", "bob@example.test"));
  db.Groups.push_back(WithAlternates(
      Group("g1", "Team", "team@example.test", {"u1"}), {"crew@example.test"}));
  // Ops has no alternates and no members, which makes it the plain group to edit into a clash with
  // Team.
  db.Groups.push_back(Group("g2", "Ops", "ops@example.test", {}));
  db.Groups.push_back(WithAlternates(
      Group("g3", "Self", "self@example.test", {}), {"self@example.test"}));
  db.Redirects.push_back({.Rid = "r1",
                          .Email = "info@example.test",
                          .Destinations = {"ann@example.test"}});
  return db;
}

// The tests use three things of the fixture: Load to start from a given database, FileText to
// compare the file as text, and Stored to read it back as records.
class GroupPagesTest : public testutil::MemoryDB {};

// The default form would be accepted as it is, so the one changed field of a case is what gets it
// refused.
TEST_F(GroupPagesTest, RefusedFormsShowTheMessageAndChangeNothing) {
  struct Case {
    std::string gid;  // empty: a new group
    // Laid over the default form, replacing the fields it names.
    FormParams changes;
    std::string message;
  };
  const Case cases[] = {
      {"", {{"groupName", ""}}, "Имя не может быть пустым"},
      {"", {{"email", " "}}, "Адрес e-mail не может быть пустым"},
      // Every address of a group is one of the provider's domain, and none
      // is squeezed into another.
      {"", {{"email", "staff"}}, kForeign},
      {"", {{"email", "staff@other.test"}}, kForeign},
      {"", {{"email", "st aff@example.test"}}, kMalformed},
      {"",
       {{"alternateEmails", "a@example.test\nst@other.test"}},
       kForeignAlternate},
      {"",
       {{"alternateEmails", "o 1@example.test"}},
       "Поле «Список дополнительных адресов e-mail»: нужен адрес e-mail вида "
       "имя@домен, без пробелов"},
      {"g2", {{"email", "ops@other.test"}}, kForeign},
      // The steps of the name and the primary address, in their order.
      {"", {{"groupName", " TEAM "}}, "Группа с таким именем уже существует"},
      {"",
       {{"email", "Team@Example.test"}},
       "Группа с таким адресом e-mail существует"},
      {"",
       {{"email", "ann@example.test"}},
       "В БД есть пользователь с таким адресом e-mail"},
      {"",
       {{"email", "anna@example.test"}},
       "У какого-то пользователя в альтернативных e-mail есть указанный e-mail "
       "группы"},
      {"",
       {{"email", "info@example.test"}},
       "В БД есть перенаправление с таким адресом e-mail"},
      {"",
       {{"email", "crew@example.test"}},
       "У какой-то группы в альтернативных e-mail есть указанный e-mail "
       "группы"},
      // The steps of each alternate address, in their order.
      {"",
       {{"alternateEmails", "new@example.test\nANNA@example.test"}},
       "У какого-то пользователя в альтернативных e-mail есть один из "
       "указанных альтернативных e-mail группы"},
      {"",
       {{"alternateEmails", "ann@example.test"}},
       "В БД есть пользователь с e-mail из указанных альтернативных e-mail "
       "группы"},
      {"",
       {{"alternateEmails", "info@example.test"}},
       "В БД есть перенаправление с e-mail из указанных альтернативных e-mail "
       "группы"},
      {"",
       {{"alternateEmails", "ops@example.test"}},
       "В БД есть группа с e-mail из указанных альтернативных e-mail группы"},
      {"",
       {{"alternateEmails", "crew@example.test"}},
       "У какой-то группы в альтернативных e-mail есть один из указанных "
       "альтернативных e-mail группы"},
      // On the edit form only another group's name or addresses clash.
      {"g2", {{"groupName", "team"}}, "Группа с таким именем уже существует"},
      {"g2",
       {{"email", "team@example.test"}},
       "Группа с таким адресом e-mail существует"},
      {"g2",
       {{"email", "crew@example.test"}},
       "У какой-то группы в альтернативных e-mail есть указанный e-mail "
       "группы"},
      {"g2",
       {{"alternateEmails", "team@example.test"}},
       "В БД есть группа с e-mail из указанных альтернативных e-mail группы"},
      {"g2",
       {{"alternateEmails", "crew@example.test"}},
       "У какой-то группы в альтернативных e-mail есть один из указанных "
       "альтернативных e-mail группы"},
      {"g1",
       {{"email", "ann@example.test"}},
       "В БД есть пользователь с таким адресом e-mail"},
  };
  for (const Case& c : cases) {
    // Loaded anew for each case, so that a form wrongly accepted in one cannot disturb the next.
    LoadedJson db = Load(Base());
    const std::string before = FileText();
    FormParams form = {{"groupName", "New"},
                       {"email", "new@example.test"},
                       {"alternateEmails", ""}};
    if (!c.gid.empty()) form["gid"] = c.gid;
    // Assignment is needed here, because an insert would keep the default value already under the
    // key.
    for (const auto& [key, value] : c.changes) form[key] = value;
    // The handlers take the form by value, so `form` still holds the typed values for the checks
    // below.
    tk::Result page = c.gid.empty() ? handleSaveNewGroup(ctx(), db, form)
                                    : handleUpdateGroup(ctx(), db, form);
    const std::string html = Html(page);
    EXPECT_THAT(html, HasSubstr(DangerAlert(c.message))) << c.message;
    // The address comes back as typed, neither trimmed nor lowered: the blank one is expected as a
    // single space.
    EXPECT_THAT(html, HasSubstr("value=\"" + form["email"] + "\""));
    // The title tells which form was drawn again, since a refusal must return to the one that was
    // posted.
    if (c.gid.empty()) {
      EXPECT_EQ(page.Title, "Создание новой группы") << c.message;
    } else {
      EXPECT_THAT(page.Title,
                  ::testing::StartsWith("Редактирование параметров группы ["));
      // Without the hidden gid the corrected form would find no group when posted again, and would
      // end on the list.
      EXPECT_THAT(html, HasSubstr("name=\"gid\" type=\"hidden\" value=\"" +
                                  c.gid + "\""));
    }
    // Compared as text, so even a rewrite of equal records in another layout would fail.
    EXPECT_EQ(FileText(), before) << c.message;
  }
}

// Only the gid is posted. The primary address falls back to team@ and the alternates to crew@, so
// the missing name is the only thing to refuse.
TEST_F(GroupPagesTest, UpdateWithoutANameIsRefused) {
  LoadedJson db = Load(Base());
  const std::string before = FileText();
  tk::Result page = handleUpdateGroup(ctx(), db, {{"gid", "g1"}});
  EXPECT_EQ(page.Title, "Редактирование параметров группы [Team]");
  EXPECT_THAT(Html(page), HasSubstr(DangerAlert("Имя не может быть пустым")));
  EXPECT_EQ(FileText(), before);
}

// Each case gives the posted form and the record expected in the file. Where "TEAM" is posted
// alone, both kinds of address must keep their stored values.
TEST_F(GroupPagesTest, UpdateStoresTheForm) {
  struct Case {
    std::string gid;
    FormParams form;
    std::string name, email;
    // In the last case the blanks around o1@ and the empty line are dropped, but o2@ posted twice
    // is stored twice: the list is not made unique.
    Strings alternates;
  } cases[] = {
      // Saved unchanged, also a group whose alternates hold its primary.
      {"g1",
       {{"groupName", "Team"},
        {"email", "team@example.test"},
        {"alternateEmails", "crew@example.test"}},
       "Team",
       "team@example.test",
       {"crew@example.test"}},
      {"g3",
       {{"groupName", "Self"},
        {"email", "self@example.test"},
        {"alternateEmails", "self@example.test"}},
       "Self",
       "self@example.test",
       {"self@example.test"}},
      // Its own name in other letter case.
      {"g1",
       {{"groupName", "TEAM"}},
       "TEAM",
       "team@example.test",
       {"crew@example.test"}},
      // The primary address and an alternate one change places in one save.
      {"g1",
       {{"groupName", "Team"},
        {"email", "crew@example.test"},
        {"alternateEmails", "team@example.test"}},
       "Team",
       "crew@example.test",
       {"team@example.test"}},
      {"g2",
       {{"groupName", "Ops"},
        {"email", "ops@example.test"},
        {"alternateEmails",
         " o1@example.test \n\no2@example.test\no2@example.test"}},
       "Ops",
       "ops@example.test",
       {"o1@example.test", "o2@example.test", "o2@example.test"}},
  };
  for (const Case& c : cases) {
    LoadedJson db = Load(Base());
    // The case is const, so the gid is added to a copy.
    FormParams form = c.form;
    form["gid"] = c.gid;
    EXPECT_EQ(handleUpdateGroup(ctx(), db, form).Title, kList) << c.name;
    JsonDB stored = Stored();
    // Turns the gid into the position Base() gave the group. An update must leave the group in its
    // place, which the check of the gid confirms.
    const JsonGroup& group =
        stored.Groups[static_cast<size_t>(c.gid == "g1"   ? 0
                                          : c.gid == "g2" ? 1
                                                          : 2)];
    EXPECT_EQ(group.Gid, c.gid);
    EXPECT_EQ(group.Name, c.name);
    EXPECT_EQ(group.Email, c.email);
    EXPECT_EQ(group.AlternateEmails.Items(), c.alternates) << c.name;
    // No change of a group may reach the user records.
    EXPECT_EQ(stored.Users, Base().Users);
  }
}

// The new group lists its primary address among its alternates and is accepted: the clash steps
// look at stored records, not at the two fields of one form against each other.
TEST_F(GroupPagesTest, SaveNewGroupAppendsItWithoutMembers) {
  LoadedJson db = Load(Base());
  tk::Result page = handleSaveNewGroup(
      ctx(), db,
      {{"groupName", "Staff"},
       {"email", "staff@example.test"},
       {"alternateEmails", "staff@example.test\nst@example.test"}});
  EXPECT_EQ(page.Title, kList);
  // Read back from the file, so this checks what was saved and not only what the handler changed
  // in memory.
  const JsonDB stored = Stored();
  // Base() has three groups, so the new one must be at index 3. The assertion stops the test
  // before a shorter list is indexed.
  ASSERT_EQ(stored.Groups.size(), 4u);
  const JsonGroup& staff = stored.Groups[3];
  // The identifier is generated, so only its shape can be checked.
  EXPECT_THAT(staff.Gid, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(staff.Name, "Staff");
  EXPECT_THAT(staff.AlternateEmails.Items(),
              ElementsAre("staff@example.test", "st@example.test"));
  EXPECT_THAT(staff.MemberUsers.Items(), IsEmpty());
  EXPECT_THAT(staff.MemberGroups.Items(), IsEmpty());

  // Its edit form shows the alternates one a line.
  LoadedJson again = Load(stored);
  // The closing tag is part of the expected text, which shows that nothing, not even a line break,
  // follows the last address.
  EXPECT_THAT(Html(pageEditGroup(ctx(), again, {{"gid", staff.Gid}})),
              HasSubstr(">staff@example.test\nst@example.test</textarea>"));
}

// The deleted g3 is the last member of g1 and the first of g2, so both ends of a member list are
// tried. The groups also contain each other in loops, which deletion must not mind.
TEST_F(GroupPagesTest, DeleteGroupLeavesTheOtherMembersInOrder) {
  JsonDB data = Base();
  data.Groups[0].MemberGroups = {"g2", "g3"};
  data.Groups[1].MemberGroups = {"g3", "g1"};
  data.Groups[2].MemberGroups = {"g1"};
  LoadedJson db = Load(data);
  EXPECT_EQ(handleDeleteGroup(ctx(), db, {{"gid", "g3"}}).Title, kList);
  const JsonDB stored = Stored();
  // Base() has three groups. With g3 gone, g1 and g2 keep indexes 0 and 1.
  ASSERT_EQ(stored.Groups.size(), 2u);
  EXPECT_THAT(stored.Groups[0].MemberGroups.Items(), ElementsAre("g2"));
  EXPECT_THAT(stored.Groups[1].MemberGroups.Items(), ElementsAre("g1"));
  // Users and redirects must come through the deletion as they were.
  EXPECT_EQ(stored.Users, data.Users);
  EXPECT_EQ(stored.Redirects, data.Redirects);
}

// Runs the edit form, the members page and the handlers that need a group, each with a gid that
// finds none.
TEST_F(GroupPagesTest, AGroupThatIsGoneShowsTheList) {
  using Page = tk::Result (*)(const Context&, LoadedJson&, FormParams);
  for (Page page :
       {Page{pageEditGroup}, handleUpdateGroup, handleDeleteGroup,
        pageGroupMembers, handleAddUserToGroup, handleDeleteUserFromGroup,
        handleAddGroupToGroup, handleDeleteGroupFromGroup}) {
    // One form has no gid at all. The other has "G1", which differs from g1 only in letter case
    // and must not match, while its u2 and g2 do exist, so only the gid stands in the way.
    for (const FormParams& form :
         {FormParams{}, FormParams{{"gid", "G1"},
                                   {"groupName", "x"},
                                   {"memberUidToAdd", "u2"},
                                   {"memberGidToAdd", "g2"}}}) {
      LoadedJson db = Load(Base());
      const std::string before = FileText();
      tk::Result shown = page(ctx(), db, form);
      EXPECT_EQ(shown.Title, kList);
      // An address from a row shows that the list was drawn with its groups, not just its title.
      EXPECT_THAT(Html(shown), HasSubstr("ops@example.test"));
      EXPECT_EQ(FileText(), before);
    }
  }
}

TEST_F(GroupPagesTest, AnEmptyListShowsTheNotice) {
  // The database goes out of scope when the lambda returns, before the page is rendered, so the
  // page must not refer to anything inside it.
  tk::Result page = [&] {
    LoadedJson db = Load(JsonDB());
    return pageGroupList(ctx(), db, {});
  }();
  EXPECT_THAT(Html(page), HasSubstr("Группы отсутствуют"));
  EXPECT_THAT(Html(page), Not(HasSubstr("<table")));
  // The button for adding a group must be there even when there is nothing to list.
  ASSERT_EQ(page.Controls.size(), 1u);
  EXPECT_THAT(page.Controls[0].Html(0), HasSubstr("Добавить группу"));
}

class MemberPagesTest : public testutil::MemoryDB {};

// The options of the drop-down `name`, as "label|value".
Strings Options(const std::string& html, const std::string& name) {
  Strings options;
  // When the name is not found, `at` and `end` are both npos, the loop does not run, and the
  // answer is empty.
  size_t at = html.find("name=\"" + name + "\"");
  const size_t end = html.find("</select>", at);
  // Options of a later drop-down lie beyond `end`, and npos is never less than it, so either one
  // stops the loop.
  while ((at = html.find("<option", at)) < end) {
    // 7 is the length of value=" and leads to the first character of the value.
    const size_t value = html.find("value=\"", at) + 7;
    const size_t label = html.find('>', at) + 1;
    options.push_back(html.substr(label, html.find('<', label) - label) + "|" +
                      html.substr(value, html.find('"', value) - value));
    // Continues after the opening tag, so the next search cannot find the same option again.
    at = label;
  }
  return options;
}

TEST_F(MemberPagesTest, PageOffersWhatIsNotYetAMember) {
  JsonDB data;
  // The names test sorting by bytes: the label of the empty name starts with a blank and comes
  // first, then "Zed" with its capital, then small Latin letters, and Cyrillic last.
  for (auto [uid, name] : {std::pair{"u1", "Борис"},
                           {"u2", "alice"},
                           {"u3", "Zed"},
                           {"u4", ""},
                           {"u5", "bob"}}) {
    data.Users.push_back(User(uid, std::string(uid) + "@example.test"));
    data.Users.MutableItems().back().DisplayName = name;
  }
  // The members are stored as u5, u2 but must be shown as alice, bob. "gone" names no record in
  // either list and must be left out.
  data.Groups.push_back(Group("g1", "Team", "team@example.test",
                              {"u5", "gone", "u2"}, {"g3", "gone"}));
  data.Groups.push_back(Group("g2", "Ops", "ops@example.test", {}));
  data.Groups.push_back(Group("g3", "Admins", "adm@example.test", {}));
  LoadedJson db = Load(data);
  tk::Result page = pageGroupMembers(ctx(), db, {{"gid", "g1"}});
  EXPECT_EQ(page.Title, "Участники группы [Team]");
  // Read from the markup as written: the labels keep their blanks.
  const std::string raw = page.Block.Html(0);
  // The leading "|" is the empty option, with neither label nor value.
  EXPECT_THAT(Options(raw, "memberUidToDelete"),
              ElementsAre("|", "alice (u2@example.test)|u2",
                          "bob (u5@example.test)|u5"));
  EXPECT_THAT(
      Options(raw, "memberUidToAdd"),
      ElementsAre("|", " (u4@example.test)|u4", "Zed (u3@example.test)|u3",
                  "Борис (u1@example.test)|u1"));
  EXPECT_THAT(Options(raw, "memberGidToDelete"),
              ElementsAre("|", "Admins (adm@example.test)|g3"));
  // g3 is missing because it is a member already, and g1 because a group is not offered to itself.
  EXPECT_THAT(Options(raw, "memberGidToAdd"),
              ElementsAre("|", "Ops (ops@example.test)|g2"));
  const std::string html = Html(page);
  // Each drop-down starts with the empty option, selected.
  EXPECT_EQ(html.find("<option selected=\"selected\" value=\"\"></option>"),
            html.find("<option"));
  EXPECT_THAT(html,
              HasSubstr(">alice (u2@example.test), bob (u5@example.test)<"));
  EXPECT_THAT(html, HasSubstr(">Admins (adm@example.test)<"));
  EXPECT_THAT(html, HasSubstr("onsubmit=\"return confirm(&#39;Удалить "
                              "пользователя из группы?&#39;);\""));
  EXPECT_THAT(html, HasSubstr("onsubmit=\"return confirm(&#39;Удалить группу "
                              "из группы?&#39;);\""));
  EXPECT_THAT(html, Not(HasSubstr("gone")));
  ASSERT_TRUE(page.BackAction);
  EXPECT_EQ(page.BackAction->Args.at("sub_action"), "group_list");
}

// Covers the four member handlers on g1, which starts with the user u1 and no member groups.
TEST_F(MemberPagesTest, HandlersChangeOnlyWhatTheyMay) {
  struct Case {
    tk::Result (*handler)(const Context&, LoadedJson&, FormParams);
    FormParams form;
    Strings users, groups;  // of g1 afterwards
  };
  // " u2 " is trimmed and added. A member already there, an unknown identifier, an empty choice
  // and a missing field each change nothing, and none of them is reported as an error.
  const Case cases[] = {
      {handleAddUserToGroup, {{"memberUidToAdd", " u2 "}}, {"u1", "u2"}, {}},
      {handleAddUserToGroup, {{"memberUidToAdd", "u1"}}, {"u1"}, {}},
      {handleAddUserToGroup, {{"memberUidToAdd", "nobody"}}, {"u1"}, {}},
      {handleAddUserToGroup, {{"memberUidToAdd", ""}}, {"u1"}, {}},
      {handleDeleteUserFromGroup, {{"memberUidToDelete", "u1"}}, {}, {}},
      {handleDeleteUserFromGroup, {{"memberUidToDelete", "u2"}}, {"u1"}, {}},
      {handleDeleteUserFromGroup, {}, {"u1"}, {}},
      {handleAddGroupToGroup, {{"memberGidToAdd", "g2"}}, {"u1"}, {"g2"}},
      {handleAddGroupToGroup, {{"memberGidToAdd", "nope"}}, {"u1"}, {}},
      {handleDeleteGroupFromGroup, {{"memberGidToDelete", "g2"}}, {"u1"}, {}},
  };
  for (const Case& c : cases) {
    LoadedJson db = Load(Base());
    const std::string before = FileText();
    FormParams form = c.form;
    form["gid"] = "g1";
    tk::Result page = c.handler(ctx(), db, form);
    EXPECT_EQ(page.Title, "Участники группы [Team]");
    EXPECT_THAT(Html(page), Not(HasSubstr("alert-danger")));
    const JsonGroup g1 = Stored().Groups[0];
    EXPECT_EQ(g1.MemberUsers.Items(), c.users);
    EXPECT_EQ(g1.MemberGroups.Items(), c.groups);
    // An unchanged group must also mean an unchanged file, down to its text.
    if (g1 == Base().Groups[0]) {
      EXPECT_EQ(FileText(), before);
    }
  }
}

TEST_F(MemberPagesTest, AMemberGroupNeverClosesALoop) {
  // Each case: the member groups of G, C, D and S, then the group added to
  // G; whether that is refused.
  struct Case {
    std::string name;
    Strings g, c, d, s;
    std::string added;
    bool loop;
  };
  // In "G behind a loop" the walk goes from C to D, meets C again and skips it, then goes through
  // S to G, so it is refused. In "a loop elsewhere" C and D contain each other but never lead to
  // G, so the walk ends and C is added.
  const Case cases[] = {
      {"G in C", {}, {"G"}, {}, {}, "C", true},
      {"G in D in C", {}, {"D"}, {"G"}, {}, "C", true},
      {"G into G", {}, {}, {}, {}, "G", true},
      {"G deep behind a shared member", {"S"}, {"S"}, {}, {"D"}, "C", false},
      {"S in both", {"S"}, {"S"}, {}, {}, "C", false},
      {"a loop elsewhere", {}, {"D"}, {"C"}, {}, "C", false},
      {"G behind a loop", {}, {"D"}, {"C", "S"}, {"G"}, "C", true},
      {"unknown members skipped", {}, {"X", "D"}, {"G"}, {}, "C", true},
      {"unknown members only", {}, {"X"}, {}, {}, "C", false},
  };
  for (const Case& c : cases) {
    JsonDB data;
    // G goes in first, so it is Groups[0] below. Each gid doubles as the name, which puts G in the
    // page title.
    for (const auto& [gid, members] :
         {std::pair{"G", c.g}, {"C", c.c}, {"D", c.d}, {"S", c.s}}) {
      data.Groups.push_back(Group(gid, gid, "", {}, members));
    }
    LoadedJson db = Load(data);
    const std::string before = FileText();
    tk::Result page = handleAddGroupToGroup(
        ctx(), db, {{"gid", "G"}, {"memberGidToAdd", c.added}});
    // The members page is shown for both outcomes, so only the alert and the file tell them apart.
    EXPECT_EQ(page.Title, "Участники группы [G]") << c.name;
    const Strings stored = Stored().Groups[0].MemberGroups.Items();
    if (c.loop) {
      EXPECT_THAT(Html(page), HasSubstr(DangerAlert(kLoop))) << c.name;
      EXPECT_EQ(FileText(), before) << c.name;
    } else {
      EXPECT_THAT(Html(page), Not(HasSubstr(kLoop))) << c.name;
      // An accepted group goes to the end of the list, after the members already there.
      EXPECT_EQ(stored.back(), c.added) << c.name;
      EXPECT_EQ(stored.size(), c.g.size() + 1) << c.name;
    }
  }
}

TEST_F(MemberPagesTest, AFailedSaveIsTheErrorPage) {
  LoadedJson db = Load(Base());
  // Taken while the path is still good, because only the save is meant to fail.
  const std::string before = FileText();
  // A directory where the file goes.
  db.Path = udb::DirOf(Path());
  // u2 exists and is not yet a member, so the handler does reach the save.
  tk::Result page = handleAddUserToGroup(
      ctx(), db, {{"gid", "g1"}, {"memberUidToAdd", "u2"}});
  EXPECT_EQ(page.Title, "Ошибка");
  // The real file must not be touched by the failed attempt.
  EXPECT_EQ(FileText(), before);
}

}  // namespace
}  // namespace vorn::plugin_userdb_jsonfile::web
