// The folder operations over real maildir folders: CREATE, DELETE,
// RENAME, SELECT and EXAMINE, SUBSCRIBE, STATUS, LIST and LSUB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox_fixture.h"

namespace vorn::mbox {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// The tests work through one MBox from Box() and check its answers against the directories on disk
// and the calls the storage spy recorded. The two helpers turn LIST and LSUB records into
// comparable text and make folders by the same AddFolder that CREATE uses.
class FoldersTest : public MBoxFixture {
 protected:
  // Each record as "(attributes) delimiter name".
  Strings Lines(const Result<std::vector<FolderRecord>>& records) {
    Strings lines;
    // The streamed text is evaluated on failure alone, so error() is not called on a result that
    // holds records.
    EXPECT_TRUE(records) << records.error().Text();
    // A failed result gives no lines, which IsEmpty() would accept; the expectation above has
    // already failed the test by then.
    if (!records) return lines;
    for (const FolderRecord& r : *records) {
      std::string attrs;
      for (const auto& a : r.Attributes)
        attrs += (attrs.empty() ? "" : " ") + a;
      EXPECT_EQ(r.Delimiter.size(), 1u);
      EXPECT_EQ(r.Name.size(), 1u);
      // Quotes in the expected lines come from the record itself, as nothing is quoted here. That
      // lets the tests check how names and delimiters are quoted.
      lines.push_back("(" + attrs + ") " + r.Delimiter.at(0) + " " +
                      r.Name.at(0));
    }
    return lines;
  }
  // A failed ASSERT leaves this helper, not the test that called it, so the test runs on without
  // the remaining folders. Each call also lands in the spy's record of tree operations.
  void Create(const Strings& names) {
    for (const auto& name : names) {
      ASSERT_FALSE(Box().AddFolder(ctx(), name)) << name;
    }
  }
};

TEST_F(FoldersTest, OpeningSplitsTheAddressAndClosingReleasesAll) {
  MBox& box = Box();
  EXPECT_EQ(box.Lp, "bob");
  EXPECT_EQ(box.Dom, "ex.com");
  EXPECT_TRUE(box.Inbox);
  EXPECT_FALSE(box.Selected);
  // One name covers three steps of the normalising: the quotes go, the leading inbox becomes upper
  // case and the trailing separator is dropped.
  EXPECT_EQ(box.NormalizeFolderName("\"inbox.Work.\""), "INBOX.Work");
  // With Trash selected, Selected and Inbox are different folders, so Close has two of them to
  // release.
  ASSERT_TRUE(box.SelectFolder(ctx(), "Trash", false));
  EXPECT_FALSE(box.Close(ctx()));
  EXPECT_FALSE(box.Inbox);
  EXPECT_FALSE(box.Selected);

  auto bad = NewMBox(ctx(), "nobody");
  ASSERT_FALSE(bad);
  auto unbound = NewMBox(ctx(), "bob@other.org");
  ASSERT_FALSE(unbound);
  // commerr::Is is used instead of equality, so that an error wrapped on its way up still matches.
  EXPECT_TRUE(
      commerr::Is(unbound.error(), vornerrors::ErrMailStorageNoSuchStorage));
}

TEST_F(FoldersTest, CreateMakesEveryLevel) {
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "\"A.B.C\""));
  ASSERT_FALSE(box.AddFolder(ctx(), "A.D"));
  ASSERT_FALSE(box.AddFolder(ctx(), "inbox.Work"));
  // One call each: the storage makes the missing parents under its holds.
  EXPECT_THAT(storage_->spy->tree,
              ElementsAre("AddFolder(A.B.C)", "AddFolder(A.D)",
                          "AddFolder(INBOX.Work)"));
  // A superset is enough because the mailbox may hold other directories too. A and A.B were never
  // named in a call of their own; they come as parents of A.B.C.
  EXPECT_THAT(Dirs(), ::testing::IsSupersetOf(
                          {"A", "A.B", "A.B.C", "A.D", "INBOX.Work"}));
  // INBOX is the parent level of INBOX.Work, but the inbox is the top directory itself, so making
  // the parents must not add a directory for it.
  EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/.INBOX"));

  struct Case {
    std::string name;
    Error err;
  };
  // A.B is taken although it was made only as a parent. A..B has an empty middle level, which
  // checkNewName refuses before the storage is asked.
  for (const Case& c : std::vector<Case>{
           {"inbox", vornerrors::ErrImapMailboxNameExists},
           {"\"INBOX\"", vornerrors::ErrImapMailboxNameExists},
           {"A.B", vornerrors::ErrImapMailboxNameExists},
           {"A/B", vornerrors::ErrImapMailboxInvalidName},
           {"A\\B", vornerrors::ErrImapMailboxInvalidName},
           {".", vornerrors::ErrImapMailboxInvalidName},
           {"A..B", vornerrors::ErrImapMailboxInvalidName},
       }) {
    EXPECT_EQ(box.AddFolder(ctx(), c.name), c.err) << c.name;
  }
  // This is the directory that a parent named "A." would get, had the levels of A..B been made.
  EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/.A."));
}

TEST_F(FoldersTest, DeleteRefusals) {
  // X.B.C is there for the refusal of B: it does not start with "B.", but it contains ".B.", and
  // RemoveFolder takes that as a subfolder as well. A is refused by the plainer test, since A.B
  // starts with "A.".
  Create({"A.B", "Full", "X.B.C", "B"});
  PutMessage("Full", 1);
  MBox& box = Box();
  struct Case {
    std::string name;
    Error err;
  };
  // The expected errors follow the order of the checks: name, inbox, system folder, existence,
  // subfolders, and the message count last. INBOX needs its own check because the storage's list
  // does not hold it.
  for (const Case& c : std::vector<Case>{
           {"A/B", vornerrors::ErrImapMailboxInvalidName},
           {"Trash", vornerrors::ErrImapMailboxSystemFolder},
           {kSent, vornerrors::ErrImapMailboxSystemFolder},
           {"INBOX", vornerrors::ErrImapMailboxSystemFolder},
           {"\"inbox\"", vornerrors::ErrImapMailboxSystemFolder},
           {"Nope", vornerrors::ErrImapMailboxNameDoesNotExists},
           {"A", vornerrors::ErrImapMailboxHasSubfolder},
           {"B", vornerrors::ErrImapMailboxHasSubfolder},
           {"Full", vornerrors::ErrImapMailboxNotEmpty},
       }) {
    EXPECT_EQ(box.RemoveFolder(ctx(), c.name), c.err) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(inbox_dir_ + "/.Full/cur"));

  // The selected folder is closed and deselected before it goes.
  ASSERT_TRUE(box.SelectFolder(ctx(), "A.B", false));
  ASSERT_FALSE(box.RemoveFolder(ctx(), "A.B"));
  // RemoveFolder deselects after the storage has removed the folder, and does so because the
  // selected folder's name equals the normalised one.
  EXPECT_FALSE(box.Selected);
  // A could not go before A.B did. The quoted name with its trailing separator normalises to A.
  ASSERT_FALSE(box.RemoveFolder(ctx(), "\"A.\""));
  EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/.A"));
}

TEST_F(FoldersTest, RenameMovesTheSubtreeAndKeepsTheSelection) {
  Create({"A.B.C", "Other"});
  PutMessage("A.B", 1);
  MBox& box = Box();
  // EXAMINE is used so that the read-only state has to survive the move too.
  auto examined = box.ExamineFolder(ctx(), "A.B");
  ASSERT_TRUE(examined);
  EXPECT_EQ(examined->Exists, 1u);
  // Create has already recorded its AddFolder calls; without clearing them the exact match below
  // would fail.
  storage_->spy->tree.clear();
  ASSERT_FALSE(box.RenameFolder(ctx(), "A", "X.Y"));
  // The storage moves the folder with those below it, and makes X itself.
  EXPECT_THAT(storage_->spy->tree, ElementsAre("RenameFolder(A,X.Y)"));
  EXPECT_THAT(Box().ListMboxFolders(ctx()).value(),
              ::testing::IsSupersetOf({"X", "X.Y", "X.Y.B", "X.Y.B.C"}));
  for (const char* gone : {"A", "A.B", "A.B.C"}) {
    EXPECT_FALSE(std::filesystem::exists(inbox_dir_ + "/." + gone)) << gone;
  }
  ASSERT_TRUE(box.Selected);
  // The new name is the target plus what follows the old prefix: "A.B" without "A" leaves ".B",
  // and "X.Y" + ".B" gives X.Y.B.
  EXPECT_EQ(box.Selected->GetName(), "X.Y.B");
  // followMove opens the folder anew and sets this state from the old selection.
  EXPECT_TRUE(box.Selected->IsReadOnly());
  EXPECT_EQ(box.getInfo(ctx(), nullptr, true)->Exists, 1u);

  // The selected folder itself.
  ASSERT_TRUE(box.SelectFolder(ctx(), "Other", false));
  // Here nothing follows the prefix, so the name to reopen is the target alone.
  ASSERT_FALSE(box.RenameFolder(ctx(), "Other", "Renamed"));
  EXPECT_EQ(box.Selected->GetName(), "Renamed");
  EXPECT_FALSE(box.Selected->IsReadOnly());

  struct Case {
    std::string from, to;
    Error err;
  };
  // INBOX as the source does not exist, because the source is looked up in the storage's list
  // itself, while a target of inbox goes through exists() and is taken. "Renamed." normalises to
  // the source's own name, so it counts as taken and not as a move into itself.
  for (const Case& c : std::vector<Case>{
           {"A/B", "Q", vornerrors::ErrImapMailboxInvalidName},
           {"Renamed", "Q\\R", vornerrors::ErrImapMailboxInvalidName},
           {"Trash", "Bin", vornerrors::ErrImapMailboxSystemFolder},
           {"INBOX", "Q", vornerrors::ErrImapMailboxNameDoesNotExists},
           {"Nope", "Q", vornerrors::ErrImapMailboxNameDoesNotExists},
           {"Renamed", "inbox", vornerrors::ErrImapMailboxNameExists},
           {"Renamed", "X.Y", vornerrors::ErrImapMailboxNameExists},
           {"Renamed", "Renamed.", vornerrors::ErrImapMailboxNameExists},
       }) {
    EXPECT_EQ(box.RenameFolder(ctx(), c.from, c.to), c.err) << c.from;
  }
}

// Another session moves the renamed selected folder on (or removes it, or
// puts a new folder in its place) before the selection follows it: the
// RENAME answers what it did, and the selection stays on the folder that
// is no more (the session ends as for any other removal), never on one
// made later under the new name.
TEST_F(FoldersTest, RenameAnswersItsMoveWhenTheSelectionCannotFollow) {
  MBox& box = Box();
  struct Case {
    // `followed` is the name followMove will open: the target itself, or for B.Sel the target with
    // ".Sel" added.
    std::string selected, moved, to, followed;
    // When true, a new folder stands under the followed name. Opening it succeeds, and its
    // differing UIDVALIDITY is what keeps the selection off it.
    bool made_again;
  };
  for (const Case& c : std::vector<Case>{
           {"A", "A", "New1", "New1", false},
           {"B.Sel", "B", "New2", "New2.Sel", false},
           {"C", "C", "New3", "New3", true},
       }) {
    SCOPED_TRACE(c.selected);
    Create({c.selected});
    ASSERT_TRUE(box.SelectFolder(ctx(), c.selected, false));
    // Set after the SELECT, so that the interference meets the opening made by the RENAME.
    storage_->spy->removed_before_open = c.followed;
    storage_->spy->made_again = c.made_again;
    Error err = box.RenameFolder(ctx(), c.moved, c.to);
    storage_->spy->removed_before_open.clear();
    EXPECT_FALSE(err) << err.Text();
    ASSERT_TRUE(box.Selected);
    EXPECT_TRUE(box.Selected->Removed());
    // The followed directory exists just where the spy made it again; following the move creates
    // nothing.
    EXPECT_EQ(std::filesystem::exists(Dir(c.followed)), c.made_again);
    // Deselecting must work on a removed folder too, and it lets the next case start with no
    // selection.
    ASSERT_FALSE(box.deselect());
  }
}

TEST_F(FoldersTest, SelectAndExamine) {
  Create({"Work"});
  PutMessage("Work", 1, 10, "S");
  PutMessage("Work", 2, 10);
  MBox& box = Box();
  auto inbox = box.SelectFolder(ctx(), "\"inbox\"", false);
  ASSERT_TRUE(inbox) << inbox.error().Text();
  // Selecting the inbox reuses the folder that is already open. RenameFolder relies on this
  // identity to leave the inbox out of its tree check.
  EXPECT_EQ(box.Selected, box.Inbox);
  EXPECT_EQ(inbox->Exists, 0u);

  auto work = box.ExamineFolder(ctx(), "Work");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->Exists, 2u);
  EXPECT_EQ(work->Unseen, 2u);  // the sequence number of the first unseen
  // The highest UID is 2, so the next one is 3.
  EXPECT_EQ(work->Uidnext, 3u);
  EXPECT_NE(work->Uidvalidity, 0u);
  EXPECT_TRUE(box.Selected->IsReadOnly());
  // Selecting away from the inbox left it open.
  EXPECT_TRUE(box.Inbox->GetCurrentMsgCount());

  // A failed SELECT leaves nothing selected, whatever refused it.
  for (const char* name : {"Nope", "A/B"}) {
    // Each round needs a selection to lose. The missing folder and the malformed name are refused
    // for different reasons.
    ASSERT_TRUE(box.SelectFolder(ctx(), "Work", false));
    EXPECT_FALSE(box.Selected->IsReadOnly());
    auto failed = box.SelectFolder(ctx(), name, false);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(box.Selected) << name;
  }
  EXPECT_EQ(box.ExamineFolder(ctx(), "Nope").error(),
            vornerrors::ErrImapMailboxNameDoesNotExists);
}

// Another session removes the folder after it was found and before it is
// opened: the opening makes nothing again, and the client hears that the
// folder does not exist, not of a failure of the server.
TEST_F(FoldersTest, FolderRemovedBeforeItsOpeningDoesNotExist) {
  MBox& box = Box();
  for (const char* command : {"SELECT", "EXAMINE", "STATUS"}) {
    SCOPED_TRACE(command);
    // The spy removed the folder in the round before, so each command needs it made again.
    Create({"Gone"});
    storage_->spy->removed_before_open = "Gone";
    const std::string cmd = command;
    Error err = cmd == "SELECT" ? box.SelectFolder(ctx(), "Gone", false).error()
                : cmd == "EXAMINE"
                    ? box.ExamineFolder(ctx(), "Gone").error()
                    : box.FolderStatus(ctx(), "Gone", {"MESSAGES"}).error();
    // Cleared before the next round makes and opens the same name.
    storage_->spy->removed_before_open.clear();
    EXPECT_EQ(err, vornerrors::ErrImapMailboxNameDoesNotExists) << err.Text();
    EXPECT_FALSE(std::filesystem::exists(Dir("Gone")));
  }
}

TEST_F(FoldersTest, SubscriptionsAndLsub) {
  Create({"Work", "Work.Old"});
  MBox& box = Box();
  ASSERT_FALSE(box.SubscribeFolder(ctx(), "Work"));
  // Quotes are removed before the lookup, so this is the same folder as Work.
  EXPECT_EQ(box.SubscribeFolder(ctx(), "\"Work\""),
            vornerrors::ErrImapMailboxAlreadySubscribed);
  EXPECT_EQ(box.SubscribeFolder(ctx(), "Nope"),
            vornerrors::ErrImapMailboxNameDoesNotExists);
  EXPECT_EQ(box.SubscribeFolder(ctx(), "a/b"),
            vornerrors::ErrImapMailboxInvalidName);
  EXPECT_EQ(box.UnsubscribeFolder(ctx(), "Trash"),
            vornerrors::ErrImapMailboxSystemFolder);
  // Work.Old exists and is no system folder, so the refusal comes from the subscription list.
  EXPECT_EQ(box.UnsubscribeFolder(ctx(), "Work.Old"),
            vornerrors::ErrImapMailboxNotSubscribed);

  // The inbox and the system folders appear though this test subscribed to none of them; Work.Old,
  // which exists but was not subscribed, does not.
  EXPECT_THAT(Lines(box.ListSubscribedFolders(ctx(), "", "*")),
              ElementsAre("() \".\" INBOX", "(\\Sent) \".\" " + kSent,
                          "(\\Archive) \".\" Archive",
                          "(\\Drafts) \".\" Drafts", "(\\Junk) \".\" Junk",
                          "(\\Trash) \".\" Trash", "() \".\" Work"));
  ASSERT_FALSE(box.UnsubscribeFolder(ctx(), "Work"));
  // Reference and pattern join to "Wo%", which would match Work if it were still subscribed.
  EXPECT_THAT(Lines(box.ListSubscribedFolders(ctx(), "Wo", "%")), IsEmpty());
  // Unlike LIST, LSUB answers an empty pattern with no root line.
  EXPECT_THAT(Lines(box.ListSubscribedFolders(ctx(), "", "")), IsEmpty());
  EXPECT_THAT(Lines(box.ListSubscribedFolders(ctx(), "", "Nope")), IsEmpty());
}

TEST_F(FoldersTest, List) {
  Create({"Work.Old", "My Work", "a\"b"});
  MBox& box = Box();
  // % stops at the separator, so Work.Old shows only through the \HasChildren of Work. A space
  // makes a name quoted, and a quote inside it is escaped as well.
  EXPECT_THAT(Lines(box.ListFolders(ctx(), "", "%")),
              ElementsAre("(\\HasNoChildren) \".\" INBOX",
                          "(\\HasNoChildren \\Sent) \".\" " + kSent,
                          "(\\HasNoChildren \\Archive) \".\" Archive",
                          "(\\HasNoChildren \\Drafts) \".\" Drafts",
                          "(\\HasNoChildren \\Junk) \".\" Junk",
                          "(\\HasNoChildren) \".\" \"My Work\"",
                          "(\\HasNoChildren \\Trash) \".\" Trash",
                          "(\\HasChildren) \".\" Work",
                          "(\\HasNoChildren) \".\" \"a\\\"b\""));
  // Both arguments lose their quotes before they are joined to "Work.%".
  EXPECT_THAT(Lines(box.ListFolders(ctx(), "\"Work.\"", "\"%\"")),
              ElementsAre("(\\HasNoChildren) \".\" Work.Old"));
  // Unlike %, * crosses the separator, so one pattern from the top reaches Work.Old.
  EXPECT_THAT(Lines(box.ListFolders(ctx(), "", "*Old")),
              ElementsAre("(\\HasNoChildren) \".\" Work.Old"));
  // Only an empty mailbox name asks for the root; a pattern that matches
  // nothing gets no line.
  for (const auto& [ref, pattern] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"Work", ""}}) {
    EXPECT_THAT(Lines(box.ListFolders(ctx(), ref, pattern)),
                ElementsAre("(\\Noselect) \".\" \"\""))
        << ref << " " << pattern;
  }
  for (const auto& [ref, pattern] :
       std::vector<std::pair<std::string, std::string>>{{"", "Nope%"},
                                                        {"Work.", "Nope"}}) {
    EXPECT_THAT(Lines(box.ListFolders(ctx(), ref, pattern)), IsEmpty())
        << ref << " " << pattern;
  }
}

TEST_F(FoldersTest, SharedFolderRootIsRefused) {
  storage_->shared_root = "Общие";
  // The storage is given the root in plain text, while clients name it in modified UTF-7, so the
  // comparison has to convert one of them.
  const std::string root = "&BB4EMQRJBDgENQ-";
  // AddFolder has no check for the shared root, so the folder can be made like any other.
  Create({root});
  MBox& box = Box();
  EXPECT_EQ(box.SelectFolder(ctx(), root, false).error(),
            vornerrors::ErrImapMailboxSharedFolderRoot);
  EXPECT_EQ(box.FolderStatus(ctx(), root, {"MESSAGES"}).error(),
            vornerrors::ErrImapMailboxSharedFolderRoot);
  EXPECT_EQ(box.RemoveFolder(ctx(), root),
            vornerrors::ErrImapMailboxSharedFolderRoot);
  // Work was never created, yet the answer is not that it is missing: the shared root is tested
  // for both names before the folder list is read.
  EXPECT_EQ(box.RenameFolder(ctx(), "Work", root),
            vornerrors::ErrImapMailboxSharedFolderRoot);
  EXPECT_THAT(Lines(box.ListFolders(ctx(), "", root)),
              ElementsAre("(\\Noselect \\HasNoChildren) \".\" " + root));
}

TEST_F(FoldersTest, StatusFillsOnlyTheItemsAsked) {
  PutMessage("INBOX", 1, 3000, "S");
  PutMessage("INBOX", 2, 100);
  PutMessage("INBOX", 3, 100, "T");
  MBox& box = Box();
  auto some = box.FolderStatus(ctx(), "\"INBOX\"", {"MESSAGES", "UNSEEN"});
  ASSERT_TRUE(some) << some.error().Text();
  EXPECT_EQ(some->Exists, 3u);
  // Messages 2 and 3 lack the S flag; T alone does not make a message seen.
  EXPECT_EQ(some->Unseen, 2u);  // a count
  EXPECT_EQ(some->Recent + some->Uidnext + some->Uidvalidity + some->Deleted +
                some->Size,
            0u);
  auto all = box.FolderStatus(
      ctx(), "inbox",
      {"RECENT", "UIDNEXT", "UIDVALIDITY", "DELETED", "SIZE", "messages"});
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_EQ(all->Uidnext, 4u);
  EXPECT_NE(all->Uidvalidity, 0u);
  EXPECT_EQ(all->Deleted, 7u);  // the storage's answer
  // The sum of the three sizes: 3000 + 100 + 100.
  EXPECT_EQ(all->Size, 3200u);
  EXPECT_EQ(all->Exists, 0u);  // item names are compared exactly
  EXPECT_EQ(box.FolderStatus(ctx(), "Nope", {"MESSAGES"}).error(),
            vornerrors::ErrImapMailboxNameDoesNotExists);
}

}  // namespace
}  // namespace vorn::mbox
