// The plugin as the rest of the server reaches it: registered in the pool
// and bound to a mail domain through the mail-storage facade.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "lib/gojson/gojson.h"
#include "main/registry.h"
#include "plugin_mailstorage_maildir/maildir_test_env.h"
#include "plugins/loader.h"
#include "plugins/mailstorage/mailstorage.h"

namespace vorn::plugin_mailstorage_maildir {
namespace {

using ::testing::ElementsAre;

// Loading puts the registered plugins where the facade finds them by name. The check is an EXPECT
// because a fatal assertion cannot be used in a constructor.
class FacadeTest : public MaildirTest {
 protected:
  FacadeTest() { EXPECT_FALSE(plugins::LoadPlugins(ctx(), main::Registry())); }
};

TEST_F(FacadeTest, BoundDomainWorksEndToEnd) {
  // An Error is true when something failed, so these calls are asserted false, while a Result is
  // true on success. The domain is bound as "Ex.COM" and kept as "ex.com"; the other spellings
  // used below must reach the same one.
  ASSERT_FALSE(mailstorage::CreateStorage(ctx(), "Ex.COM", "maildirStorage",
                                          Form("u:p@relay:25")));
  EXPECT_THAT(Domains(), ElementsAre("ex.com"));

  auto inbox = mailstorage::GetInbox(ctx(), "bob", "EX.com");
  ASSERT_TRUE(inbox) << inbox.error().Text();
  auto rw = (*inbox)->GetReaderWriterForNewMessage();
  ASSERT_TRUE(rw);
  std::string text = "Subject: hi\r\n\r\nbody\r\n";
  ASSERT_TRUE((*rw)->Write(std::span<const char>(text.data(), text.size())));
  (*rw)->SetFlags({"\\Deleted"});
  ASSERT_TRUE((*inbox)->AddMsg(*rw, std::chrono::system_clock::now()));
  ASSERT_FALSE((*rw)->Close());
  EXPECT_EQ(*(*inbox)->GetCurrentMsgCount(), 1u);
  ASSERT_FALSE((*inbox)->Close());

  // Asked after the inbox was closed, so the 1 comes from the stored message, which was flagged as
  // deleted when it was added.
  auto deleted = mailstorage::GetDelMsgCount(ctx(), "bob", "ex.com", "INBOX");
  ASSERT_TRUE(deleted) << deleted.error().Text();
  EXPECT_EQ(*deleted, 1u);
  auto folders = mailstorage::GetSystemFolders(ctx(), "ex.com");
  ASSERT_TRUE(folders) << folders.error().Text();
  EXPECT_EQ(folders->size(), 6u);
  auto threshold = mailstorage::GetQuotaThreshold(ctx(), "bob@Ex.Com");
  ASSERT_TRUE(threshold) << threshold.error().Text();
  EXPECT_EQ(*threshold, 90);
  EXPECT_EQ(*mailstorage::GetDefaultQuota(ctx(), "bob@ex.com"), 51200);
  EXPECT_EQ(*mailstorage::GetTrashAdditionalQuota(ctx(), "bob@ex.com"), 100);
  auto relay = mailstorage::GetSmartHost(ctx(), "ex.com");
  ASSERT_TRUE(relay && *relay);
  // The relay lookup keeps the password, which is needed to log in, while the configuration
  // further down shows it empty for the same relay.
  EXPECT_EQ((*relay)->Pass, "p");

  vorntypes::RuleStruct rule{.Name = "r"};
  ASSERT_FALSE(mailstorage::SaveGlobalRules(ctx(), "ex.com", {rule}));
  auto rules = mailstorage::GetParsedGlobalRules(ctx(), "ex.com");
  ASSERT_TRUE(rules) << rules.error().Text();
  // The list must come back through the facade with the one rule that was saved.
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].Name, "r");
  auto config = mailstorage::GetConfig(ctx(), "ex.com");
  ASSERT_TRUE(config);
  EXPECT_EQ(std::any_cast<gojson::Json>(*config)["SmartHost"]["Pass"], "");
  EXPECT_FALSE(mailstorage::GetHost(ctx(), "ex.com"));
  // Only bob's mailbox was opened in this test, so one is in use.
  EXPECT_EQ(
      *mailstorage::GetUsedMailboxCount(ctx(), "maildirStorage", "ex.com"), 1);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir
