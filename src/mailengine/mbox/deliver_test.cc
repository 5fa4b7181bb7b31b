// Delivery into the maildir folders of a mailbox: destination, copies,
// added flags, no storing, and the failures on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mailengine/mbox/mbox_fixture.h"

namespace vorn::mbox {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kBody = "From: a@b.org\r\nSubject: hi\r\n\r\nhello\r\n";

vorntypes::DeliveryItem Item() {
  return {
      .MID = "mid1", .Sender = "a@b.org", .Rcpt = "bob@ex.com", .Body = kBody};
}

class DeliverTest : public MBoxFixture {
 protected:
  DeliverTest() : MBoxFixture(true) {}

  // The flag letters of each message file of `folder`, checking that each
  // holds the body.
  std::vector<std::string> Letters(const std::string& folder) {
    std::vector<std::string> letters;
    for (const std::string& name : Files(Cur(folder))) {
      EXPECT_EQ(Content(Cur(folder) + "/" + name), kBody) << name;
      letters.push_back(name.substr(name.find(":2,") + 3));
    }
    return letters;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> lines;
    for (const auto& [priority, line] : journal_.lines()) {
      if (priority == 4 && !line.starts_with("[DEBUG]")) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(DeliverTest, StoresAsTheStateSays) {
  struct Case {
    std::string name;
    vorntypes::DeliveryState state;
    std::vector<std::string> inbox, work, archive;
  };
  const std::vector<Case> cases = {
      {"default", {}, {""}, {}, {}},
      {"moved with copies and flags",
       {.DestDir = "Work",
        .CopyToDir = {"Archive", "INBOX"},
        .AddFlags = {"\\Seen", "\\Flagged"}},
       {"SF"},
       {"SF"},
       {"SF"}},
      {"not stored", {.Store = false}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (box_) box_->Close(ctx());
    box_.reset();
    std::filesystem::remove_all(inbox_dir_);
    ASSERT_FALSE(Box().Deliver(ctx(), Item(), c.state));
    EXPECT_EQ(Letters("INBOX"), c.inbox);
    EXPECT_EQ(Letters("Work"), c.work);
    EXPECT_EQ(Letters("Archive"), c.archive);
    EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
    EXPECT_EQ(Box().Selected, nullptr);
  }
}

// Once the destination holds the message, a copy folder that cannot be
// opened is a warning and the other copies are still made; a failing
// destination fails the delivery before any copy.
TEST_F(DeliverTest, FailingFolders) {
  std::filesystem::create_directories(inbox_dir_);
  std::ofstream(inbox_dir_ + "/.Broken") << "not a folder";
  vorntypes::DeliveryState copies{.DestDir = "Work",
                                  .CopyToDir = {"Broken", "Archive"}};
  ASSERT_FALSE(Box().Deliver(ctx(), Item(), copies));
  EXPECT_THAT(Letters("Work"), SizeIs(1));
  EXPECT_THAT(Letters("Archive"), SizeIs(1));
  std::vector<std::string> warnings = Warnings();
  ASSERT_THAT(warnings, SizeIs(1));
  EXPECT_THAT(warnings[0], ::testing::StartsWith(
                               "[SMTP queue MID=mid1] (bob@ex.com) copy to "
                               "folder Broken failed: "));

  vorntypes::DeliveryState dest{.DestDir = "Broken", .CopyToDir = {"Work"}};
  EXPECT_TRUE(Box().Deliver(ctx(), Item(), dest));
  EXPECT_THAT(Letters("Work"), SizeIs(1));
}

class DeliverSpyTest : public MBoxFixture {};

// A write that fails leaves no buffer file behind and fails the delivery.
TEST_F(DeliverSpyTest, WriteFailureDropsTheBuffer) {
  storage_->spy->fail_write = 1;
  Error err = Box().Deliver(ctx(), Item(), {});
  EXPECT_EQ(commerr::UnTrace(err), ErrSpyDisk);
  EXPECT_THAT(Files(Tmp("INBOX")), IsEmpty());
  EXPECT_THAT(Files(Cur("INBOX")), IsEmpty());
}

}  // namespace
}  // namespace vorn::mbox
