/*
 * Checks the settings readers against the store that env_ provides. Each test writes raw settings
 * through the fixture's helpers and reads them back through the public functions. The helpers
 * build their keys with DomainKey and MailDomainsKey, as the tested code does, so the tests fix
 * the setting names but not how the key parts are joined.
 */
#include "plugin_mailstorage_maildir/tools/tools.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/noerrors/noerrors.h"
#include "lib/vornfuncs/settings_keys.h"
#include "testing/sqlite_settings_env.h"

namespace vorn::plugin_mailstorage_maildir::tools {
namespace {

// The root contains "|" itself, so a full key reads "plugins|2|maildirStorage|example.com|Trash".
const std::string kRoot = "plugins|2|maildirStorage";

class ToolsTest : public ::testing::Test {
 protected:
  void Set(const std::string& domain, const std::string& name,
           const std::string& value) {
    // PanicToError answers an empty Error when nothing panicked, hence ASSERT_FALSE. A failure
    // here leaves only the helper; the calling test is marked failed but runs on.
    ASSERT_FALSE(noerrors::PanicToError([&] {
      vornfuncs::MustSetString(ctx(), DomainKey(kRoot, domain, name), value);
    }));
  }
  void SetInt(const std::string& domain, const std::string& name,
              int64_t value) {
    ASSERT_FALSE(noerrors::PanicToError([&] {
      vornfuncs::MustSetInt(ctx(), DomainKey(kRoot, domain, name), value);
    }));
  }
  // Needed before GetSettings can succeed for a domain; GetDefDirs and BuildSmartHost work without
  // it.
  void List(const std::string& domain) {
    ASSERT_FALSE(noerrors::PanicToError([&] {
      vornfuncs::StringListMustAppend(ctx(), MailDomainsKey(kRoot), domain);
    }));
  }
  const context::Context& ctx() { return env_.ctx(); }

  vorn::testing::SqliteSettingsEnv env_{false};
};

TEST_F(ToolsTest, UnlistedDomainIsUnknownButHasFolderNames) {
  // Stores a folder name but never lists the domain, so both outcomes below come from the same
  // state.
  Set("other.example", "Trash", "Bin");
  auto params = GetSettings(ctx(), kRoot, "other.example");
  ASSERT_FALSE(params);
  // The error comes back with a trace added, so it is matched with commerr::Is.
  EXPECT_TRUE(commerr::Is(params.error(), ErrUnknownDomain));

  auto dirs = GetDefDirs(ctx(), kRoot, "other.example");
  ASSERT_TRUE(dirs) << dirs.error().Text();
  // Comparing the whole map shows that roles without a stored name are present and empty, not left
  // out.
  EXPECT_EQ(*dirs, (std::map<std::string, std::string>{{"Archive", ""},
                                                       {"Drafts", ""},
                                                       {"Junk", ""},
                                                       {"Sent", ""},
                                                       {"Trash", "Bin"}}));
}

TEST_F(ToolsTest, ListedDomainReadsEverySetting) {
  List("example.com");
  for (const char* role : {"Archive", "Drafts", "Junk", "Sent", "Trash"}) {
    // Each name carries its role, so "F-Junk" under "Junk" shows that the value came from its own
    // key.
    Set("example.com", role, std::string("F-") + role);
  }
  Set("example.com", "MailDirRoot", "/var/mail");
  Set("example.com", "SmartHost|Host", "relay.example");
  SetInt("example.com", "SmartHost|Port", 587);
  Set("example.com", "SmartHost|User", "u");
  Set("example.com", "SmartHost|Pass", "p");
  SetInt("example.com", "DefaultUserQuota", 0);
  SetInt("example.com", "TrashAdditionalQuota", 100);
  SetInt("example.com", "QuotaNotifyThreshold", 75);

  auto params = GetSettings(ctx(), kRoot, "example.com");
  ASSERT_TRUE(params) << params.error().Text();
  EXPECT_EQ(params->IMAPDefaultFolders.at("Junk"), "F-Junk");
  EXPECT_EQ(params->IMAPDefaultFolders.size(), 5u);
  EXPECT_EQ(params->MailDirRoot, "/var/mail");
  // GetSettings does not fill this field, so it keeps its default.
  EXPECT_EQ(params->MaildirInboxPath, "");
  ASSERT_TRUE(params->SmartHost);
  EXPECT_EQ(params->SmartHost->Host, "relay.example");
  EXPECT_EQ(params->SmartHost->Port, 587);
  EXPECT_EQ(params->SmartHost->User, "u");
  EXPECT_EQ(params->SmartHost->Pass, "p");
  // A quota of 0 is kept as it is, unlike a threshold of 0.
  EXPECT_EQ(params->DefaultUserQuota, 0);
  EXPECT_EQ(params->TrashAdditionalQuota, 100);
  // 75 differs from the default of 90, so this shows that a stored threshold is not replaced.
  EXPECT_EQ(params->QuotaNotifyThreshold, 75);
}

TEST_F(ToolsTest, ThresholdZeroOrAbsentReadsNinety) {
  List("a.example");
  List("b.example");
  // a.example stores 0 and b.example stores nothing; both must reach the same default.
  SetInt("a.example", "QuotaNotifyThreshold", 0);
  for (const char* domain : {"a.example", "b.example"}) {
    SCOPED_TRACE(domain);
    auto params = GetSettings(ctx(), kRoot, domain);
    ASSERT_TRUE(params) << params.error().Text();
    EXPECT_EQ(params->QuotaNotifyThreshold, 90);
    // Neither domain has a host stored, so an absent host also means no relay.
    EXPECT_FALSE(params->SmartHost);
  }
}

TEST_F(ToolsTest, SmartHostWithAnEmptyHostIsNone) {
  Set("example.com", "SmartHost|Host", "");
  // Port, user and password are all set, so only the empty host can be the reason for the missing
  // relay.
  SetInt("example.com", "SmartHost|Port", 25);
  Set("example.com", "SmartHost|User", "u");
  Set("example.com", "SmartHost|Pass", "p");
  auto relay = BuildSmartHost(ctx(), kRoot, "example.com");
  ASSERT_TRUE(relay) << relay.error().Text();
  // The assertion above tests that the read succeeded; the dereference here tests the optional
  // inside.
  EXPECT_FALSE(*relay);
}

}  // namespace
}  // namespace vorn::plugin_mailstorage_maildir::tools
