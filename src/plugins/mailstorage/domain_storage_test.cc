/*
 * Checks the domain operations against fake plugins that log their calls and can be told to fail.
 * Each test binds domains through the fixture, calls an operation with another letter case, then
 * compares both the answer and the logged call, which must carry the stored spelling. Failures are
 * provoked at different depths: a malformed address, a missing binding, a refusing plugin, an
 * answer of the wrong type and an unreadable settings key.
 */
#include "plugins/mailstorage/domain_storage.h"

#include "lib/vornerrors/vornerrors.h"
#include "lib/vornsettings/settings.h"
#include "migration/migration.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/facade_fixture.h"

namespace vorn::mailstorage {
namespace {

using ::testing::ElementsAre;

using DomainStorageTest = FacadeTest;

TEST_F(DomainStorageTest, InboxIsAskedWithTheStoredDomain) {
  Bind("example.com");
  EXPECT_TRUE(GetInbox(ctx, "u", "EXAMPLE.COM"));
  // The log proves the rewriting: the caller passed "EXAMPLE.COM", but the plugin saw the bound
  // "example.com".
  EXPECT_THAT(store->calls, ElementsAre("GetInbox(example.com,u)"));

  auto none = GetInbox(ctx, "u", "other.org");
  ASSERT_FALSE(none);
  // The sentinel is still recognised although the error gathered traces on its way up.
  EXPECT_TRUE(
      commerr::Is(none.error(), vornerrors::ErrMailStorageNoSuchStorage));
  store->failures["GetInbox"] = commerr::New("disk full");
  // Text strips those traces, so the plugin's own words can be compared exactly.
  EXPECT_EQ(Text(GetInbox(ctx, "u", "example.com").error()), "disk full");
}

TEST_F(DomainStorageTest, QuotasComeFromTheAddressDomainsPlugin) {
  Bind("example.com");
  store->default_quota = 500;
  store->trash_quota = 50;
  EXPECT_EQ(*GetDefaultQuota(ctx, "john@EXAMPLE.com"), 500);
  EXPECT_EQ(*GetTrashAdditionalQuota(ctx, "john@Example.com"), 50);
  EXPECT_THAT(store->calls,
              ElementsAre("GetDefaultQuota(example.com)",
                          "GetTrashAdditionalQuota(example.com)"));

  // The first address has no "@" and fails while being parsed; the second parses well but its
  // domain has no binding.
  for (const char* email : {"john", "john@other.org"}) {
    EXPECT_FALSE(GetDefaultQuota(ctx, email)) << email;
    EXPECT_FALSE(GetTrashAdditionalQuota(ctx, email)) << email;
  }
  commerr::Error refused = commerr::New("no quota");
  store->failures["GetDefaultQuota"] = refused;
  store->failures["GetTrashAdditionalQuota"] = refused;
  EXPECT_TRUE(
      commerr::Is(GetDefaultQuota(ctx, "john@example.com").error(), refused));
  // The trash allowance's failure comes back as the plugin gave it.
  EXPECT_TRUE(GetTrashAdditionalQuota(ctx, "john@example.com").error() ==
              refused);
}

TEST_F(DomainStorageTest, QuotaThresholdAsksWithTheStoredDomain) {
  Bind("example.com");
  store->actions["get_quota_threshold_percents"] = [](vorntypes::Params) {
    return std::any(int64_t{85});
  };
  auto percent = GetQuotaThreshold(ctx, "user@EXAMPLE.com");
  ASSERT_TRUE(percent);
  EXPECT_EQ(*percent, 85);
  ASSERT_EQ(store->sent.size(), 1u);
  EXPECT_EQ(store->sent[0].first, "get_quota_threshold_percents");
  // Show renders a value of an unexpected type as "?", so this comparison also proves that the
  // domain was sent as a std::string.
  EXPECT_EQ(Show(store->sent[0].second),
            (Shown{{"mail_domain", "example.com"}}));

  // An integer of another width breaks the action's contract.
  store->actions["get_quota_threshold_percents"] = [](vorntypes::Params) {
    return std::any(85);
  };
  EXPECT_FALSE(GetQuotaThreshold(ctx, "user@example.com"));
  // Once the action is forgotten the Do call itself fails, so its own error comes back instead of
  // the one for a wrong answer type.
  store->Forget("get_quota_threshold_percents");
  EXPECT_EQ(Text(GetQuotaThreshold(ctx, "user@example.com").error()),
            "action not found");
  // No "@" means that the address is refused before a plugin is looked up.
  EXPECT_TRUE(
      commerr::Is(GetQuotaThreshold(ctx, "user").error(), ErrInvalidEmail));
}

TEST_F(DomainStorageTest, SmartHostOfLocalAndMigrationVirtualDomains) {
  Bind("example.com");
  // The second domain gets its own plugin, so the separate call logs show which of the two was
  // asked. Only the first plugin is given a relay below.
  Bind("norelay.example", "second");
  store->smart_host =
      vorntypes::SmartHost{.Host = "relay.example", .Port = 587};
  // SetSettings returns an error object that tests false on success; the call ties "virt.example"
  // to the real domain "example.com".
  ASSERT_FALSE(
      migration::SetSettings(ctx, "example.com", "virt.example", {}, {}));
  const auto& mode = vornsettings::FromContext(ctx).Srv.MigrationMode;

  // The rows pair the migration switch with a domain. "virt.example" appears with the switch on
  // and off: it resolves in the first case and has no storage in the second.
  struct {
    bool migration;
    std::string domain;
    std::string host;   // empty: no relay
    std::string error;  // empty: no failure
  } cases[] = {
      {false, "EXAMPLE.COM", "relay.example", ""},
      {true, "example.com", "relay.example", ""},
      {true, "virt.example", "relay.example", ""},
      {true, "VIRT.example", "relay.example", ""},
      {true, "nowhere.example", "", "unknown domain: nowhere.example"},
      {false, "virt.example", "", "no mailstorage for this domain"},
      {false, "norelay.example", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(mode.Set(ctx, c.migration));
    auto relay = GetSmartHost(ctx, c.domain);
    if (!c.error.empty()) {
      ASSERT_FALSE(relay) << c.domain;
      EXPECT_EQ(Text(relay.error()), c.error) << c.domain;
      continue;
    }
    ASSERT_TRUE(relay) << c.domain << relay.error().Text();
    // The result is nested: the outer level tells success from failure, the inner optional tells a
    // relay from none. A domain without a relay is therefore a success with an empty host.
    EXPECT_EQ(relay->has_value() ? (*relay)->Host : "", c.host) << c.domain;
  }
  // Only the real domain's plugin was asked, always with the stored name.
  EXPECT_THAT(
      store->calls,
      ElementsAre("GetSmartHost(example.com)", "GetSmartHost(example.com)",
                  "GetSmartHost(example.com)", "GetSmartHost(example.com)"));
  // Of the seven rows, four reach the first plugin, one reaches this one, and two fail before a
  // plugin is asked.
  EXPECT_THAT(second->calls, ElementsAre("GetSmartHost(norelay.example)"));

  // The hook stays set for later reads, so this check has to come last. With the bindings
  // unreadable, even a bound domain fails.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "MailStorages";
  };
  EXPECT_FALSE(GetSmartHost(ctx, "example.com"));
}

}  // namespace
}  // namespace vorn::mailstorage
