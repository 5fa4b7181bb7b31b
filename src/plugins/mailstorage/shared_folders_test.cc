/*
 * Checks the shared-folder functions against fake storage plugins that record the actions they are
 * sent and answer from a table. The tests bind domains to a fake, script its answers, call the
 * function, and then look at the result, the recorded actions and the debug lines. Together they
 * fix the action names and parameter keys, the order of questions, and which failures are
 * returned, logged or silently turned into a neutral answer.
 */
#include "plugins/mailstorage/shared_folders.h"

#include <functional>

#include "plugins/mailstorage/facade_fixture.h"

namespace vorn::mailstorage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorntypes::SharedFolderMeta;

// Adds scripting of the fake plugin to the facade fixture. Tests call Answer before the function
// under test and read what was sent afterwards.
class SharedFoldersTest : public FacadeTest {
 protected:
  void Answer(const std::string& action, std::any value) {
    // The value is captured by copy, so the same answer can be given many times. Assigning by key
    // lets a later Answer for the same action replace the earlier one.
    store->actions[action] = [value](vorntypes::Params) { return value; };
  }
  Strings SentActions() {
    Strings actions;
    for (const auto& [action, params] : store->sent) actions.push_back(action);
    return actions;
  }
};

// Each case pairs a call with the action and parameters it should send. No answers are scripted,
// so the results are discarded and just the record of what was sent counts.
TEST_F(SharedFoldersTest, OperationsSendTheirActionAndParameters) {
  Bind("example.com");
  struct {
    std::string action;
    std::function<void()> call;
    Shown params;  // besides "mail_domain"
  } cases[] = {
      {"get_shared_folder",
       [&] {
         (void)GetSharedFolder(ctx, "example.com", "u@example.com", "Docs",
                               true);
       },
       {{"creator", "u@example.com"}, {"name", "Docs"}, {"user", "true"}}},
      {"create_shared_folder",
       [&] {
         (void)CreateSharedFolder(ctx, "example.com", "u@example.com", "Docs");
       },
       {{"creator", "u@example.com"}, {"name", "Docs"}}},
      {"delete_shared_folder",
       [&] { (void)DeleteSharedFolder(ctx, "example.com", "Docs"); },
       {{"name", "Docs"}}},
      {"get_shared_folders_names_and_owners",
       [&] {
         (void)GetSharedFolderNamesAndOwners(ctx, "example.com", "admin",
                                             false);
       },
       {{"creator", "admin"}, {"user", "false"}}},
      {"shared_folder_exists",
       [&] { (void)SharedFolderExists(ctx, "example.com", "Docs"); },
       {{"path", "Docs"}}},
      {"is_shared_folder_owner",
       [&] {
         (void)IsSharedFolderOwner(ctx, "example.com", "Docs", "u@example.com");
       },
       {{"path", "Docs"}, {"creator", "u@example.com"}}},
      {"shared_folder_add_access",
       [&] {
         AddSharedFolderAccess(ctx, "example.com", "Docs", "u@example.com",
                               "b@example.com", "");
       },
       {{"name", "Docs"},
        {"creator", "u@example.com"},
        {"email", "b@example.com"},
        {"group", ""}}},
      {"shared_folder_add_access",
       [&] {
         // The unused one of address and group is still sent, as an empty string, so both keys are
         // expected in the parameters whichever of the two is granted.
         AddSharedFolderAccess(ctx, "example.com", "Docs", "u@example.com", "",
                               "staff");
       },
       {{"name", "Docs"},
        {"creator", "u@example.com"},
        {"email", ""},
        {"group", "staff"}}},
      {"shared_folder_del_access",
       [&] {
         DeleteSharedFolderAccess(ctx, "example.com", "Docs", "", "staff");
       },
       {{"name", "Docs"}, {"email", ""}, {"group", "staff"}}},
  };
  for (const auto& c : cases) {
    // Without clearing, the actions of earlier cases would remain and the check for exactly one
    // action would fail from the second case on.
    store->sent.clear();
    c.call();
    // Has to be an ASSERT, because the lines below read the first element, which does not exist if
    // nothing was sent.
    ASSERT_EQ(store->sent.size(), 1u) << c.action;
    EXPECT_EQ(store->sent[0].first, c.action);
    Shown want = c.params;
    // Added here once instead of in every case, since all of these actions must carry the domain.
    want["mail_domain"] = "example.com";
    EXPECT_EQ(Show(store->sent[0].second), want) << c.action;
  }
}

TEST_F(SharedFoldersTest, RootIsAskedOnlyOfADomainWithSharedFolders) {
  Bind("example.com");
  Answer("have_shared_folders", false);
  // A root is ready to be given, so the empty result below can come only from the plugin's no to
  // the first question.
  Answer("get_shared_folder_root", std::string("Shared"));
  EXPECT_EQ(GetSharedFolderRoot(ctx, "example.com"), "");
  EXPECT_THAT(SentActions(), ElementsAre("have_shared_folders"));
  // The question about shared folders goes out without parameters: it concerns the plugin as a
  // whole and not one domain.
  EXPECT_TRUE(store->sent[0].second.empty());
  EXPECT_FALSE(HaveSharedFolders(ctx));

  Answer("have_shared_folders", true);
  // HaveSharedFolders above sent a question of its own, so the record is emptied before the order
  // of the next two actions is checked.
  store->sent.clear();
  EXPECT_EQ(GetSharedFolderRoot(ctx, "example.com"), "Shared");
  EXPECT_THAT(SentActions(),
              ElementsAre("have_shared_folders", "get_shared_folder_root"));
  EXPECT_EQ(Show(store->sent[1].second),
            (Shown{{"mail_domain", "example.com"}}));
  EXPECT_TRUE(HaveSharedFolders(ctx));
  EXPECT_THAT(*GetDomainsHaveSharedFolders(ctx), ElementsAre("example.com"));
  EXPECT_THAT(DebugLines(), IsEmpty());

  // A root of another type, or a failing one, is none.
  Answer("get_shared_folder_root", std::vector<std::string>{"Shared"});
  EXPECT_EQ(GetSharedFolderRoot(ctx, "example.com"), "");
  // Removes the scripted answer, so the action itself now fails with "action not found" instead of
  // answering with a wrong type.
  store->Forget("get_shared_folder_root");
  EXPECT_EQ(GetSharedFolderRoot(ctx, "example.com"), "");
  EXPECT_EQ(GetSharedFolderRoot(ctx, "other.org"), "");
  // One line for each of the three calls above, in order: wrong type, failing action, unbound
  // domain.
  EXPECT_THAT(DebugLines(),
              ElementsAre(HasSubstr("get_shared_folder_root"),
                          HasSubstr("action not found"),
                          HasSubstr("plugin for domain not found")));
}

TEST_F(SharedFoldersTest, QuestionsAnswerNoOnAnyFailure) {
  Bind("example.com");
  EXPECT_FALSE(SharedFolderExists(ctx, "example.com", "Docs"));
  // A string is not a bool, so even "yes" must be read as no.
  Answer("shared_folder_exists", std::string("yes"));
  EXPECT_FALSE(SharedFolderExists(ctx, "example.com", "Docs"));
  Answer("shared_folder_exists", true);
  EXPECT_TRUE(SharedFolderExists(ctx, "example.com", "Docs"));
  Answer("is_shared_folder_owner", true);
  EXPECT_TRUE(IsSharedFolderOwner(ctx, "example.com", "Docs", "u@example.com"));
  // The first question above failed inside the plugin and still left no line: questions log a
  // failed plugin lookup, not a failed action.
  EXPECT_THAT(DebugLines(), IsEmpty());

  // Without a binding: only debug lines and neutral answers.
  store->sent.clear();
  EXPECT_FALSE(SharedFolderExists(ctx, "other.org", "Docs"));
  EXPECT_FALSE(IsSharedFolderOwner(ctx, "other.org", "Docs", "u@other.org"));
  AddSharedFolderAccess(ctx, "other.org", "Docs", "u@other.org", "b@other.org",
                        "");
  DeleteSharedFolderAccess(ctx, "other.org", "Docs", "b@other.org", "");
  // Two questions and two access changes, each with one failed lookup, give four lines, and
  // nothing reaches the plugin.
  EXPECT_EQ(DebugLines().size(), 4u);
  EXPECT_THAT(store->sent, IsEmpty());
  auto folder = GetSharedFolder(ctx, "other.org", "u@other.org", "Docs", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(Text(folder.error()), "plugin for domain not found");

  // A plugin that does not know the access actions: a debug line each.
  AddSharedFolderAccess(ctx, "example.com", "Docs", "u@example.com", "",
                        "staff");
  // Only the last line is examined, because the four from the unbound domain are still in the
  // journal.
  EXPECT_THAT(DebugLines().back(), HasSubstr("action not found"));
}

TEST_F(SharedFoldersTest, FoldersAreRecordsAndListsAreSortedByName) {
  Bind("example.com");
  Answer("get_shared_folder",
         SharedFolderMeta{.Name = "Docs", .CName = "Docs"});
  auto folder = GetSharedFolder(ctx, "example.com", "u", "Docs", true);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->Name, "Docs");
  // A list where a single record is expected is a failure. The reverse case further down, a record
  // where a list is expected, gives an empty list and no error.
  Answer("get_shared_folder", std::vector<SharedFolderMeta>{});
  EXPECT_FALSE(GetSharedFolder(ctx, "example.com", "u", "Docs", true));

  Answer("get_shared_folders_names_and_owners",
         std::vector<SharedFolderMeta>{
             {.CName = "b"}, {.CName = "a"}, {.CName = "c"}});
  auto folders = GetSharedFolderNamesAndOwners(ctx, "example.com", "u", true);
  ASSERT_TRUE(folders);
  Strings names;
  for (const auto& f : *folders) names.push_back(f.CName);
  EXPECT_THAT(names, ElementsAre("a", "b", "c"));
  Answer("get_shared_folders_names_and_owners", SharedFolderMeta{.CName = "a"});
  folders = GetSharedFolderNamesAndOwners(ctx, "example.com", "u", true);
  ASSERT_TRUE(folders);
  EXPECT_THAT(*folders, IsEmpty());
  // A failing action is still an error for the list; only an answer of the wrong type is taken as
  // no folders.
  store->Forget("get_shared_folders_names_and_owners");
  EXPECT_FALSE(GetSharedFolderNamesAndOwners(ctx, "example.com", "u", true));

  EXPECT_EQ(Text(CreateSharedFolder(ctx, "example.com", "u", "Docs")),
            "action not found");
  Answer("create_shared_folder", std::any());
  // An Error that tests false means success, so this expects the creation to work even though the
  // plugin's answer is empty.
  EXPECT_FALSE(CreateSharedFolder(ctx, "example.com", "u", "Docs"));
  // Only "example.com" is bound. The lookup is by exact spelling, so the capitals make the domain
  // unknown and the plugin is not reached.
  EXPECT_EQ(Text(DeleteSharedFolder(ctx, "EXAMPLE.com", "Docs")),
            "plugin for domain not found");
}

TEST_F(SharedFoldersTest, DomainsWithSharedFolders) {
  Bind("a.example");
  Bind("b.example", "second");
  // An int 1 is not the bool true, so a.example is left out and the list holds b.example alone.
  Answer("have_shared_folders", 1);
  second->actions["have_shared_folders"] = [](vorntypes::Params) {
    return std::any(true);
  };
  EXPECT_THAT(*GetDomainsHaveSharedFolders(ctx), ElementsAre("b.example"));
  EXPECT_TRUE(HaveSharedFolders(ctx));

  // The binding names a plugin that does not exist. That fails the whole list, and
  // HaveSharedFolders becomes false although b.example still answers yes.
  Bind("ghost.example", "missing");
  EXPECT_EQ(Text(GetDomainsHaveSharedFolders(ctx).error()), "plugin not found");
  EXPECT_FALSE(HaveSharedFolders(ctx));
}

}  // namespace
}  // namespace vorn::mailstorage
