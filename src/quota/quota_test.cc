/*
 * Checks GetUserQuota and GetUserTrashQuota against a fake user database and a fake mail storage
 * that are registered for example.com. The fixture loads both as plugins, then each test changes
 * their figures or failures and calls the functions by address. Expected values are in kilobytes
 * while the fakes hold megabytes, so each stored figure appears multiplied by 1024. The storage
 * also records its calls, which shows whether the domain default was asked for.
 */
#include "quota/quota.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/vornfuncs/mail_storages.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "plugins/loader.h"
#include "testing/fake_mailstorage.h"
#include "testing/fake_userdb.h"
#include "testing/settings_db.h"

namespace vorn::quota {
namespace {

using ::testing::Contains;
using ::testing::Not;

// A user database that knows the users of `quota_mb` and answers their
// quota in megabytes.
class QuotaUserDB : public testing::FakeUserDB {
 public:
  using FakeUserDB::FakeUserDB;
  std::map<std::string, int64_t> quota_mb;

  commerr::Result<std::string> UserByEmail(const context::Context&,
                                           const std::string&,
                                           const std::string& email) override {
    // An unknown address is answered with an empty string, not with an error.
    return quota_mb.contains(email) ? email : std::string();
  }
  commerr::Result<int64_t> UserQuotaMB(const context::Context&,
                                       const std::string&,
                                       const std::string& email) override {
    // Throws std::out_of_range for an address missing from the map, so a test must enter its user
    // first.
    return quota_mb.at(email);
  }
};

class QuotaTest : public ::testing::Test {
 protected:
  QuotaTest() {
    auto other = [](const char* name, int64_t kind) {
      return std::make_shared<testing::FakePlugin<>>(name, kind);
    };
    EXPECT_FALSE(plugins::LoadPlugins(
        ctx, {udb, store, other("queue", vorntypes::kSmtpQueue),
              other("sdb", vorntypes::kSettingsDb)}));
    EXPECT_FALSE(
        vornfuncs::SetUserDBProvider(ctx, {.Name = "users",
                                           .MailDomain = "example.com",
                                           .PluginName = "quotaUdb",
                                           .SourceID = std::string(32, 'a')}));
    EXPECT_FALSE(vornfuncs::SetMailStorage(
        ctx, {.MailDomain = "example.com", .PluginName = "store"}));
    // The three users cover the cases of a stored quota: positive, negative (take the domain
    // default) and 0.
    udb->quota_mb = {{"own@example.com", 500},
                     {"none@example.com", -1},
                     {"unlimited@example.com", 0}};
    store->default_quota = 100;
    store->trash_quota = 10;
  }

  // Must stay above ctx, which refers into it; members are initialised in the order of
  // declaration.
  testing::Generation gen;
  const context::Context& ctx = gen.ctx;
  std::shared_ptr<QuotaUserDB> udb = std::make_shared<QuotaUserDB>("quotaUdb");
  std::shared_ptr<testing::FakeMailstorage> store =
      std::make_shared<testing::FakeMailstorage>("store");
};

TEST_F(QuotaTest, KilobytesOfTheUsersOwnQuotaOrTheDomainDefault) {
  struct Case {
    std::string user;
    int64_t quota, trash;
    bool asks_default;
  };
  for (const Case& c : std::vector<Case>{
           {"own@example.com", 500 * 1024, 510 * 1024, false},
           {"none@example.com", 100 * 1024, 110 * 1024, true},
           {"unlimited@example.com", 0, 10 * 1024, false},
       }) {
    SCOPED_TRACE(c.user);
    // Otherwise a default asked for by an earlier case would still be found in this one.
    store->calls.clear();
    auto quota = GetUserQuota(ctx, c.user);
    ASSERT_TRUE(quota) << quota.error().Text();
    EXPECT_EQ(*quota, c.quota);
    // Looked at before the trash quota is requested, since that request works out the user's quota
    // again and would add calls of its own.
    auto asked = Contains("GetDefaultQuota(example.com)");
    if (c.asks_default) {
      EXPECT_THAT(store->calls, asked);
    } else {
      EXPECT_THAT(store->calls, Not(asked));
    }
    auto trash = GetUserTrashQuota(ctx, c.user);
    ASSERT_TRUE(trash) << trash.error().Text();
    EXPECT_EQ(*trash, c.trash);
  }
}

// Only a negative quota of the user leads to the default; a negative default has no further
// fallback and is just multiplied, -1 to -1024.
TEST_F(QuotaTest, ANegativeDefaultIsPassedOnInKilobytes) {
  store->default_quota = -1;
  EXPECT_EQ(GetUserQuota(ctx, "none@example.com").value(), -1024);
}

TEST_F(QuotaTest, HugeStoredQuotasStopAtTheLargestNumberOfKilobytes) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Multiplied by 1024 this is about twice kMax, and the trash figure below exceeds kMax as well,
  // so both conversions would overflow without the clamp.
  udb->quota_mb["huge@example.com"] = kMax / 512;
  store->trash_quota = kMax / 1000;
  EXPECT_EQ(GetUserQuota(ctx, "huge@example.com").value(), kMax);
  // Both parts are already at kMax here, so their sum has to be clamped too.
  EXPECT_EQ(GetUserTrashQuota(ctx, "huge@example.com").value(), kMax);
  EXPECT_EQ(GetUserTrashQuota(ctx, "own@example.com").value(), kMax);
  // Half the minimum times 1024 overflows downwards and must stop at the minimum.
  store->default_quota = std::numeric_limits<int64_t>::min() / 2;
  EXPECT_EQ(GetUserQuota(ctx, "none@example.com").value(),
            std::numeric_limits<int64_t>::min());
}

TEST_F(QuotaTest, Failures) {
  auto no_domain = GetUserQuota(ctx, "nobody");
  ASSERT_FALSE(no_domain);
  EXPECT_EQ(commerr::UnTrace(no_domain.error()).Text(),
            "no userdb provider for this email");

  store->failures["GetDefaultQuota"] = commerr::New("storage down");
  auto no_default = GetUserQuota(ctx, "none@example.com");
  ASSERT_FALSE(no_default);
  EXPECT_EQ(commerr::UnTrace(no_default.error()).Text(), "storage down");
  // The trash quota starts from the user's quota, so the same failure reaches it.
  EXPECT_FALSE(GetUserTrashQuota(ctx, "none@example.com"));

  store->failures.clear();
  // Now only the trash allowance fails: the user's own quota never needs it and still succeeds.
  store->failures["GetTrashAdditionalQuota"] = commerr::New("storage down");
  EXPECT_TRUE(GetUserQuota(ctx, "own@example.com"));
  EXPECT_FALSE(GetUserTrashQuota(ctx, "own@example.com"));
}

}  // namespace
}  // namespace vorn::quota
