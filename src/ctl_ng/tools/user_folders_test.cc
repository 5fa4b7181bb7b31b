// The folder rows over the maildir storage and the mailbox engine, folders
// made through the engine.
#include "ctl_ng/tools/user_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailengine/mbox/spy_folder.h"
#include "plugin_mailstorage_maildir/tools/tools.h"
#include "testing/rules_fixture.h"
#include "testing/settings_db.h"

namespace vorn::ctl_ng::tools {
namespace {

using Rows = structs::FolderRows;

// The domain's storage when a test binds it: the maildir plugin, its
// mailboxes seen through a spy, with the shared-folder answers the test
// sets.
class SharedStorage : public testing::FakeMailstorage {
 public:
  SharedStorage() : FakeMailstorage("sharedStorage") {
    actions["have_shared_folders"] = [this](vorntypes::Params) {
      return commerr::Result<std::any>(!root.empty());
    };
    actions["get_shared_folder_root"] = [this](vorntypes::Params) {
      return commerr::Result<std::any>(root);
    };
  }
  // The other actions go to the maildir plugin.
  commerr::Result<std::any> Do(const context::Context& ctx,
                               const std::string& action,
                               vorntypes::Params params) override {
    if (actions.contains(action)) {
      return FakeMailstorage::Do(ctx, action, std::move(params));
    }
    return maildir->Do(ctx, action, std::move(params));
  }
  commerr::Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(
      const context::Context& ctx, const std::string& domain,
      const std::string& lp) override {
    auto inbox = maildir->GetInbox(ctx, domain, lp);
    if (!inbox) return inbox;
    return std::shared_ptr<vorntypes::ImapFolder>(
        std::make_shared<mbox::SpyFolder>(*inbox, spy, true));
  }

  std::shared_ptr<vorntypes::MailstoragePlugin> maildir;
  std::shared_ptr<mbox::SpyState> spy = std::make_shared<mbox::SpyState>();
  std::string root;  // UTF-8; empty: no shared folders
};

// Made before the fixture, which puts the storage into its pool.
struct SharedStorageHolder {
  std::shared_ptr<SharedStorage> shared_ = std::make_shared<SharedStorage>();
};

class UserFoldersTest : protected SharedStorageHolder,
                        public testing::RulesFixture {
 protected:
  UserFoldersTest() : RulesFixture({shared_}) {
    shared_->maildir = store_;
    vornfuncs::MustSetString(ctx(), "IMAPPathSep", ".");
    vornfuncs::MustSetString(ctx(), "WebInboxCn", "Входящие");
    SetDefaultFolders("");
  }

  // The domain's default folders, which its mailboxes get when opened;
  // with an empty name none. Written as stored, since the settings form
  // refuses an empty name.
  void SetDefaultFolders(const std::string& suffix) {
    for (const char* role : {"Archive", "Drafts", "Junk", "Sent", "Trash"}) {
      vornfuncs::MustSetString(ctx(),
                               plugin_mailstorage_maildir::tools::DomainKey(
                                   plugin_mailstorage_maildir::sdbPluginRoot(),
                                   testing::kDomain, role),
                               suffix.empty() ? "" : role + suffix);
    }
  }

  // Makes the folders, in order, in the mailbox of `email`.
  void MakeFolders(const std::string& email,
                   const std::vector<std::string>& names) {
    auto box = mbox::NewMBox(ctx(), email);
    ASSERT_TRUE(box) << box.error().Text();
    for (const auto& name : names) {
      commerr::Error err = (*box)->AddFolder(ctx(), name);
      EXPECT_FALSE(err) << name << ": " << err.Text();
    }
    (*box)->Close(ctx());
  }

  // Binds the domain to the shared-folder double.
  void BindShared(const std::string& root) {
    shared_->root = root;
    ASSERT_FALSE(vornfuncs::SetMailStorage(
        ctx(),
        {.MailDomain = testing::kDomain, .PluginName = "sharedStorage"}));
  }

  Rows Folders(const std::string& who, bool global = false) {
    auto rows = UserFolders(ctx(), who, global);
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows.value_or(Rows{});
  }
};

TEST_F(UserFoldersTest, OwnFolders) {
  const struct {
    std::string email;
    std::vector<std::string> folders;
    Rows want;
  } cases[] = {
      {"bob@ex.com",
       {"Sent", "Archive", "Archive.2024"},
       {{"Входящие", "INBOX"},
        {"..2024", "Archive.2024"},
        {"Archive", "Archive"},
        {"Sent", "Sent"}}},
      // A decoded label keeps its encoded name; only INBOX as a whole takes
      // the inbox label.
      {"ann@ex.com",
       {"&BB4EQgRHBFEEQgRL-", "Drafts", "Drafts.INBOX"},
       {{"Входящие", "INBOX"},
        {"..INBOX", "Drafts.INBOX"},
        {"Drafts", "Drafts"},
        {"Отчёты", "&BB4EQgRHBFEEQgRL-"}}},
      {"carl@ex.com", {}, {{"Входящие", "INBOX"}}},
  };
  for (const auto& c : cases) {
    MakeFolders(c.email, c.folders);
    EXPECT_EQ(Folders(c.email), c.want) << c.email;
  }
}

TEST_F(UserFoldersTest, SeparatorSettingDecidesTheLevels) {
  MakeFolders("bob@ex.com", {"Archive", "Archive.2024"});
  vornfuncs::MustSetString(ctx(), "IMAPPathSep", "/");
  EXPECT_EQ(Folders("bob@ex.com"), (Rows{{"Входящие", "INBOX"},
                                         {"Archive", "Archive"},
                                         {"Archive.2024", "Archive.2024"}}));
  // An empty setting means ".", as for the mailbox engine.
  vornfuncs::MustSetString(ctx(), "IMAPPathSep", "");
  EXPECT_EQ(Folders("bob@ex.com"), (Rows{{"Входящие", "INBOX"},
                                         {"..2024", "Archive.2024"},
                                         {"Archive", "Archive"}}));
}

TEST_F(UserFoldersTest, DomainListsItsSystemFoldersOnly) {
  SetDefaultFolders(".Old");
  MakeFolders("bob@ex.com", {"Private"});
  EXPECT_EQ(Folders(testing::kDomain, true), (Rows{{"Входящие", "INBOX"},
                                                   {"..Old", "Archive.Old"},
                                                   {"..Old", "Drafts.Old"},
                                                   {"..Old", "Junk.Old"},
                                                   {"..Old", "Sent.Old"},
                                                   {"..Old", "Trash.Old"}}));
}

TEST_F(UserFoldersTest, SharedFoldersComeLastWithTheirPath) {
  const struct {
    std::string root, email;
    std::vector<std::string> folders;
    Rows want;
  } cases[] = {
      {"Shared",
       "Bob@EX.com",
       {"Shared", "Shared.Team", "Shared.Team.Docs", "Sent"},
       {{"Входящие", "INBOX"},
        {"Sent", "Sent"},
        {"Shared :: Team", "Shared.Team"},
        {"Shared :: Team :: Docs", "Shared.Team.Docs"}}},
      // The root is compared encoded, and with the separator after it.
      {"Общие",
       "ann@ex.com",
       {"&BB4EMQRJBDgENQ-", "&BB4EMQRJBDgENQ-.&BB4EQgQ0BDUEOw-",
        "&BB4EMQRJBDgENQ-2"},
       {{"Входящие", "INBOX"},
        {"Общие2", "&BB4EMQRJBDgENQ-2"},
        {"Общие :: Отдел", "&BB4EMQRJBDgENQ-.&BB4EQgQ0BDUEOw-"}}},
  };
  for (const auto& c : cases) {
    MakeFolders(c.email, c.folders);
  }
  for (const auto& c : cases) {
    BindShared(c.root);
    EXPECT_EQ(Folders(c.email), c.want) << c.root;
  }
}

TEST_F(UserFoldersTest, FailuresCloseTheMailbox) {
  BindShared("");
  auto db = std::make_shared<testing::RecordingDb>(env_.values().Settings);
  env_.values().Settings = db;
  const struct {
    std::string name, who;
    bool global = false;
    bool fail_list = false;
    std::string unreadable;  // a setting that cannot be read
    int closes = 0;
    bool ok = false;
  } cases[] = {
      {.name = "rows", .who = "bob@ex.com", .closes = 1, .ok = true},
      {.name = "domain rows",
       .who = testing::kDomain,
       .global = true,
       .ok = true},
      {.name = "listing fails",
       .who = "bob@ex.com",
       .fail_list = true,
       .closes = 1},
      {.name = "inbox label unreadable",
       .who = "bob@ex.com",
       .unreadable = "WebInboxCn",
       .closes = 1},
      {.name = "no storage for the user's domain", .who = "bob@other.test"},
      {.name = "no storage for the domain",
       .who = "other.test",
       .global = true},
      {.name = "separator unreadable",
       .who = testing::kDomain,
       .global = true,
       .unreadable = "IMAPPathSep"},
  };
  for (const auto& c : cases) {
    shared_->spy->fail_list = c.fail_list;
    shared_->spy->inbox_closes = 0;
    db->fail_read_when = [&](const std::string& key) {
      return key == c.unreadable;
    };
    auto rows = UserFolders(ctx(), c.who, c.global);
    EXPECT_EQ(static_cast<bool>(rows), c.ok) << c.name;
    EXPECT_EQ(shared_->spy->inbox_closes, c.closes) << c.name;
  }
}

}  // namespace
}  // namespace vorn::ctl_ng::tools
