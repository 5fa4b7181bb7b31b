// The shared-folder operations: paths, the grouping of a listing by level,
// and who may create, remove and change what, over a storage double that
// keeps folders in memory and a real settings database.
#include "ctl_ng/actions/shared_folders/tools/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/vornfuncs/mail_storages.h"
#include "testing/fake_mailstorage.h"
#include "testing/settings_db.h"
#include "testing/shared_folder_actions.h"
#include "types/plugin_pool.h"

namespace vorn::ctl_ng::actions::shared_folders::tools {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// "Отчёты" in modified UTF-7, and a level that does not decode.
constexpr char kReports[] = "&BB4EQgRHBFEEQgRL-";
constexpr char kBroken[] = "&Jjo";

// Checks the path helpers without storage, through tables that include the root, one-level paths
// and names that merely share a prefix.
TEST(PathsTest, LevelsParentsAndReadableForms) {
  struct {
    const char* base;
    const char* full;
    const char* part;
  } parts[] = {
      {"", "A", "A"},      {"", "A.B.C", "A"},  {"", "", ""},
      {"A", "A.B", "B"},   {"A", "A.B.C", "B"}, {"A", "A", ""},
      {"A", "AB.X", ""},   {"A", "A.", ""},     {"A.B", "A.B.C.D", "C"},
      {"A.B", "A.BC", ""}, {"A", "B.A.C", ""},
  };
  // With base "A", "AB.X" gives nothing because a dot must follow the base. "A." also gives an
  // empty part, the same answer as for a path that is not below the base.
  for (const auto& c : parts) {
    EXPECT_EQ(getPart(c.base, c.full), c.part) << c.base << " " << c.full;
  }

  struct {
    const char* path;
    const char* parent;
    std::string readable;
  } paths[] = {
      {"", "", ""},
      {"A", "", "A"},
      {"A.B.C", "A.B", "A :: B :: C"},
      {"X.Y", "X", "X :: Y"},
      {"&BB4EQgRHBFEEQgRL-.a_b", kReports, "Отчёты :: a_b"},
      {"A.&Jjo", "A", "A :: "},
  };
  // Both functions run on each path: the parent stays encoded while the readable form is decoded.
  // In "A.&Jjo" the last level does not decode, yet its separator remains, giving "A :: ".
  for (const auto& c : paths) {
    EXPECT_EQ(BaseDirParent(c.path), c.parent) << c.path;
    EXPECT_EQ(U7Dir2Path(c.path), c.readable) << c.path;
  }
  EXPECT_EQ(JoinPath("", "A"), "A");
  EXPECT_EQ(JoinPath("A.B", "C"), "A.B.C");
}

SharedFolderMeta Folder(std::string name, std::string creator) {
  return {.Creator = std::move(creator), .Name = std::move(name)};
}

// Flattens each entry to "name:creator". GroupLevels overwrites Name with the level, so the
// creator is what reveals which folder was chosen to stand for it.
Strings Shown(const std::vector<SharedFolderMeta>& levels) {
  Strings shown;
  for (const auto& level : levels) {
    shown.push_back(level.Name + ":" + level.Creator);
  }
  return shown;
}

TEST(GroupLevelsTest, OneEntryPerLevelInDecodedOrder) {
  // C has no folder of its own here, so C.D must stand for it, and AB.X must not be counted under
  // A.
  const std::vector<SharedFolderMeta> abc = {
      Folder("A", "a@x"), Folder("A.B", "b@x"), Folder("C.D", "d@x"),
      Folder("AB.X", "x@x")};
  struct {
    const char* name;
    const char* base;
    std::vector<SharedFolderMeta> folders;
    Strings want;
  } cases[] = {
      {"a level's own folder stands for it, else its sub-folder",
       "",
       abc,
       {"A:a@x", "AB:x@x", "C:d@x"}},
      {"below a base only its own levels", "A", abc, {"B:b@x"}},
      {"no such base", "Z", abc, {}},
      {"the shortest name wins, the first of equal length",
       "",
       {Folder("Q.R.S", "s@x"), Folder("Q.T", "t@x"), Folder("Q.U", "u@x")},
       {"Q:t@x"}},
      {"decoded names in byte order; one that does not decode first",
       "",
       {Folder(kReports, "r@x"), Folder("Z", "z@x"), Folder(kBroken, "k@x"),
        Folder("a", "a@x")},
       {std::string(kBroken) + ":k@x", "Z:z@x", "a:a@x",
        std::string(kReports) + ":r@x"}},
  };
  // In the shortest-name case Q.R.S is met first, then Q.T replaces it with 3 characters against
  // 5, and Q.U, also 3, does not replace Q.T.
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(GroupLevels(c.base, c.folders)), c.want) << c.name;
  }
}

// A domain bound to a storage that keeps its folders in memory.
class OperationsTest : public ::testing::Test {
 protected:
  // The pool goes into the context, the fake storage into the pool as "fake", and example.com is
  // bound to that name. The operations can then find the storage from the session's domain alone.
  void SetUp() override {
    auto pool = std::make_shared<types::PluginPool>();
    vorntypes::CtxValues(gen.ctx).Plugins = pool;
    ASSERT_FALSE(pool->Set(gen.ctx, "fake", vorntypes::kMailStorage, store));
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        gen.ctx, {.MailDomain = "example.com", .PluginName = "fake"}));
    // The fake's actions work on `state`, so a test can read the effect of an operation there
    // directly.
    testing::AddSharedFolderActions(store->actions, &state);
    state.folders = {
        {.Domain = "example.com", .Creator = "u@example.com", .Name = "Mine"},
        {.Domain = "example.com",
         .Creator = "v@example.com",
         .Name = "Theirs",
         .Groups = {"staff", "Alpha"},
         .Emails = {"z@example.com", "b@example.com"}},
    };
  }

  // Returns the folder names sent with one action, in call order. It suits only actions whose
  // "name" parameter is a std::string, as any_cast throws on another type.
  Strings Sent(const std::string& action) {
    Strings sent;
    for (const auto& [name, params] : store->sent) {
      if (name == action) {
        sent.push_back(std::any_cast<std::string>(params.at("name")));
      }
    }
    return sent;
  }

  testing::Generation gen;
  // Refers into `gen`, which must therefore be declared before it.
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<testing::FakeMailstorage> store =
      std::make_shared<testing::FakeMailstorage>("fake");
  testing::SharedFolderState state;
  const Session admin{
      .User = structs::kAdminName, .Domain = "example.com", .IsAdmin = true};
  const Session owner{.User = "U@example.com", .Domain = "example.com"};
  const Session other{.User = "w@example.com", .Domain = "example.com"};
};

// Covers the three outcomes of AddFolder: a message about the existing folder, an empty string on
// success, and the server error.
TEST_F(OperationsTest, AddingAnExistingFolderNamesWhoseItIs) {
  struct {
    const Session* session;
    std::string message;
  } cases[] = {
      {&admin, "Папка \"Mine\" существует."},
      {&owner, "Папка \"Mine\" существует."},
      {&other, "Папка \"Mine\" создана другим пользователем"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddFolder(ctx, *c.session, "", "Mine"), c.message)
        << c.session->User;
  }
  EXPECT_EQ(AddFolder(ctx, other, "Theirs", kReports), "");
  EXPECT_EQ(AddFolder(ctx, other, "Theirs", kReports),
            "Папка \"Theirs :: Отчёты\" существует.");
  // Of the five calls so far only one reached the create action; the others stopped at the
  // existence check.
  EXPECT_THAT(Sent("create_shared_folder"),
              ElementsAre(std::string("Theirs.") + kReports));
  EXPECT_EQ(state.folders.back().Creator, "w@example.com");

  // With the action gone the existence check still answers, so it is the creation itself that
  // fails.
  store->Forget("create_shared_folder");
  EXPECT_EQ(AddFolder(ctx, owner, "", "New"), "Ошибка сервера");
}

// Runs the same changes as a stranger, as the owner and as the administrator, and compares both
// the stored folders and the requests that reached storage.
TEST_F(OperationsTest, OnlyTheAdministratorOrTheOwnerChanges) {
  // Neither user owns "Theirs", so its three calls must do nothing for both. On "Mine" the
  // stranger's two additions are dropped and the owner's two go through.
  for (const Session* session : {&other, &owner}) {
    AddFolderAccessForEmail(ctx, *session, "Mine", "e@example.com");
    AddFolderAccessForGroup(ctx, *session, "Mine", "staff");
    DelFolderAccessForEmail(ctx, *session, "Theirs", "z@example.com");
    DelFolderAccessForGroup(ctx, *session, "Theirs", "staff");
    DeleteFolder(ctx, *session, "Theirs");
  }
  EXPECT_THAT(state.folders[0].Emails, ElementsAre("e@example.com"));
  EXPECT_THAT(state.folders[0].Groups, ElementsAre("staff"));
  ASSERT_EQ(state.folders.size(), 2u);
  EXPECT_THAT(state.folders[1].Emails,
              ElementsAre("z@example.com", "b@example.com"));
  // The two entries are the owner's address and group. The refused calls never became requests, so
  // nothing relied on the storage to reject them.
  EXPECT_THAT(Sent("shared_folder_add_access"), ElementsAre("Mine", "Mine"));
  EXPECT_THAT(Sent("shared_folder_del_access"), IsEmpty());

  DelFolderAccessForEmail(ctx, admin, "Theirs", "z@example.com");
  DelFolderAccessForGroup(ctx, admin, "Theirs", "staff");
  // The list is read as a user who owns neither folder: reading access lists needs no ownership,
  // unlike changing them.
  EXPECT_THAT(ListFolderAccessEmails(ctx, other, "Theirs"),
              ElementsAre("b@example.com"));
  EXPECT_THAT(ListFolderAccessGroups(ctx, other, "Theirs"),
              ElementsAre("Alpha"));
  DeleteFolder(ctx, owner, "Mine");
  DeleteFolder(ctx, admin, "Theirs");
  // The administrator passes every ownership check, so only the existence check keeps "Absent" out
  // of the requests counted below.
  DeleteFolder(ctx, admin, "Absent");
  EXPECT_THAT(state.folders, IsEmpty());
  EXPECT_THAT(Sent("delete_shared_folder"), ElementsAre("Mine", "Theirs"));
}

TEST_F(OperationsTest, ListingsAndAccessListsOfAFailingStorage) {
  // The fixture stores z before b and "staff" before "Alpha". The expected order is by bytes,
  // where the capital A comes before the small s.
  EXPECT_THAT(ListFolderAccessEmails(ctx, admin, "Theirs"),
              ElementsAre("b@example.com", "z@example.com"));
  EXPECT_THAT(ListFolderAccessGroups(ctx, admin, "Theirs"),
              ElementsAre("Alpha", "staff"));
  EXPECT_THAT(Shown(ListFolder(ctx, owner, "")),
              ElementsAre("Mine:u@example.com", "Theirs:v@example.com"));
  // The last request is the one ListFolder just made. "user" is true because the session is not an
  // administrator's, and "creator" carries the session's spelling of the address, capital
  // included.
  auto [action, params] = store->sent.back();
  EXPECT_EQ(action, "get_shared_folders_names_and_owners");
  EXPECT_TRUE(std::any_cast<bool>(params.at("user")));
  EXPECT_EQ(std::any_cast<std::string>(params.at("creator")), "U@example.com");

  EXPECT_THAT(ListFolderAccessEmails(ctx, admin, "Absent"), IsEmpty());
  // From here the listing action fails, and ListFolder must turn that into an empty list.
  store->Forget("get_shared_folders_names_and_owners");
  EXPECT_THAT(ListFolder(ctx, admin, ""), IsEmpty());
  // The domain has no user-database provider.
  EXPECT_THAT(GetGroups(ctx, admin), IsEmpty());
  // No storage is bound to other.com. AddFolder gets past the existence check, fails on creating
  // and returns the server error, while the access list comes back empty.
  const Session unbound{.User = "x@other.com", .Domain = "other.com"};
  EXPECT_EQ(AddFolder(ctx, unbound, "", "New"), "Ошибка сервера");
  EXPECT_THAT(ListFolderAccessGroups(ctx, unbound, "Mine"), IsEmpty());
}

}  // namespace
}  // namespace vorn::ctl_ng::actions::shared_folders::tools
