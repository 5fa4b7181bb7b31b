// The engine over the maildir plugin itself, as a session and a delivery
// use it: folders and LIST, APPEND into the selected folder, COPY under the
// quota with the trash allowance, STORE and EXPUNGE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/vornerrors/vornerrors.h"
#include "mailengine/mbox/mbox_fixture.h"

namespace vorn::mbox {
namespace {

using ::testing::ElementsAre;

class PluginTest : public MBoxFixture {
 protected:
  PluginTest() : MBoxFixture(true) {}

  // A message of exactly `size` bytes.
  static std::string Message(size_t size) {
    std::string text = "Subject: test\r\n\r\n";
    text.resize(size, 'q');
    return text;
  }
  void AppendOk(const std::string& folder, size_t size) {
    auto stored =
        Append(folder, "", "", std::to_string(size), Message(size) + "\r\n");
    ASSERT_TRUE(stored) << folder << ": " << stored.error().Text();
  }
};

TEST_F(PluginTest, FoldersAndList) {
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "A.B.C"));
  ASSERT_FALSE(box.AddFolder(ctx(), "Work.Old"));
  EXPECT_EQ(box.AddFolder(ctx(), "inbox"),
            vornerrors::ErrImapMailboxNameExists);
  EXPECT_EQ(box.AddFolder(ctx(), "x/y"), vornerrors::ErrImapMailboxInvalidName);
  auto list = box.ListFolders(ctx(), "", "%");
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& record : *list) {
    names.push_back(record.Name.at(0) + " " + record.Attributes.back());
  }
  EXPECT_THAT(names, ElementsAre("INBOX \\HasNoChildren", kSent + " \\Sent",
                                 "A \\HasChildren", "Archive \\Archive",
                                 "Drafts \\Drafts", "Junk \\Junk",
                                 "Trash \\Trash", "Work \\HasChildren"));
  auto children = box.ListFolders(ctx(), "Work.", "%");
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ(children->at(0).Name.at(0), "Work.Old");

  ASSERT_TRUE(box.SelectFolder(ctx(), "A.B.C", false));
  ASSERT_FALSE(box.RenameFolder(ctx(), "A", "Z"));
  EXPECT_EQ(box.Selected->GetName(), "Z.B.C");
  EXPECT_EQ(box.RemoveFolder(ctx(), "Z.B"),
            vornerrors::ErrImapMailboxHasSubfolder);
  EXPECT_EQ(box.RemoveFolder(ctx(), "Trash"),
            vornerrors::ErrImapMailboxSystemFolder);
}

TEST_F(PluginTest, AppendCopyStoreExpungeAndQuota) {
  SetQuotaMB(1);
  MBox& box = Box();
  ASSERT_FALSE(box.AddFolder(ctx(), "Work"));
  ASSERT_TRUE(box.SelectFolder(ctx(), "INBOX", false));
  auto counters =
      Append("INBOX", "\\Seen", "", "65537", Message(65537) + "\r\n");
  ASSERT_TRUE(counters) << counters.error().Text();
  ASSERT_TRUE(*counters);
  EXPECT_EQ((*counters)->Exists, 1u);
  EXPECT_EQ(replies, "+ Ready for literal data\r\n");
  AppendOk("INBOX", 1000);
  EXPECT_EQ(box.MbUsage(ctx()).value(), 64);  // 66537 bytes

  ASSERT_FALSE(box.Copy(ctx(), "1:2", "Work", false));
  EXPECT_EQ(box.FolderStatus(ctx(), "Work", {"MESSAGES"})->Exists, 2u);

  auto store = box.Store(ctx(), "2", "+", "\\Deleted", false, true);
  ASSERT_TRUE(store) << store.error().Text();
  while ((*store)->Next(ctx())) ASSERT_TRUE((*store)->Val(ctx()));
  (*store)->Close(ctx());
  auto gone = box.ExpungeMessages(ctx());
  ASSERT_TRUE(gone) << gone.error().Text();
  EXPECT_THAT(*gone, ElementsAre(2));

  // Fill the mailbox to its quota of 1024 KB: APPEND is refused before the
  // continuation, COPY goes only into the trash, within its allowance.
  // INBOX holds 65537 bytes, Work the copies of 65537 and 1000.
  AppendOk("Work", 1048576 - 65537 - 66537);
  EXPECT_TRUE(box.IsQuotaExceeded(ctx()).value());
  EXPECT_EQ(box.IsQuotaThresholdReached(ctx()).value(),
            std::pair(true, int64_t{100}));
  auto refused = Append("INBOX", "", "", "10", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), vornerrors::ErrImapUserQuotaExceeded);
  EXPECT_EQ(replies, "");
  EXPECT_EQ(commerr::UnTrace(box.Copy(ctx(), "1", "Work", false)),
            vornerrors::ErrImapUserQuotaExceeded);
  ASSERT_FALSE(box.Copy(ctx(), "1", "Trash", false));
  EXPECT_EQ(box.FolderStatus(ctx(), "Trash", {"MESSAGES"})->Exists, 1u);
}

}  // namespace
}  // namespace vorn::mbox
