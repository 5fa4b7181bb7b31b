/*
 * Checks the bindings, and the plugin operations that work by plugin name, against the fixture's
 * two recording plugins: `store`, bound as "fake", and `second`. A test binds domains with Bind,
 * which takes "fake" when no plugin is named, runs an operation, then compares both the result and
 * the `calls` lists, which show what reached each plugin and with which domain. Errors are planted
 * through `failures` for a plugin method and through `fail_read_when` for a database key.
 */
#include "plugins/mailstorage/bindings.h"

#include "lib/vornerrors/vornerrors.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/facade_fixture.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::mailstorage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

using BindingsTest = FacadeTest;

// "b.example" is bound before "a.example", so a list sorted by name would fail the test.
TEST_F(BindingsTest, ListsBindingsAndLocalDomainsInListOrder) {
  Bind("b.example");
  Bind("a.example", "second");
  auto list = GetStorageList(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].MailDomain, "b.example");
  EXPECT_EQ((*list)[1].PluginName, "second");
  EXPECT_THAT(*GetLocalDomains(ctx), ElementsAre("b.example", "a.example"));

  // With the list's key unreadable, the error has to pass from GetStorageList up through
  // GetLocalDomains instead of turning into an empty list.
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "MailStorages";
  };
  EXPECT_FALSE(GetLocalDomains(ctx));
}

TEST_F(BindingsTest, MboxIsLocalComparesTheDomainInLowerCase) {
  Bind("example.com");
  struct {
    std::string email;
    bool local;
  } cases[] = {
      {"user@example.com", true},   {"User@EXAMPLE.com", true},
      {"user@other.org", false},    {"user@", false},
      {"user@example.com@x", true},
  };
  for (const auto& c : cases) {
    auto local = MboxIsLocal(ctx, c.email);
    ASSERT_TRUE(local) << c.email;
    EXPECT_EQ(*local, c.local) << c.email;
  }
  auto bad = MboxIsLocal(ctx, "user.example.com");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(commerr::Is(bad.error(), ErrInvalidEmail));
}

// Covers the lookup by domain and the one by address built on it, including how each reports a
// miss.
TEST_F(BindingsTest, StorageByDomainAndByEmailMatchInAnyCase) {
  Bind("example.com");
  for (const char* domain : {"example.com", "EXAMPLE.COM", "Example.Com"}) {
    auto storage = GetStorageByDomain(ctx, domain);
    ASSERT_TRUE(storage) << domain;
    EXPECT_EQ(storage->MailDomain, "example.com");
    EXPECT_EQ(storage->PluginName, "fake");
  }
  // The shared value itself, so that callers can compare it.
  auto none = GetStorageByDomain(ctx, "other.org");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error() == vornerrors::ErrMailStorageNoSuchStorage);

  // The blanks and the newline around the address must be gone before the domain is compared.
  auto by_email = GetStorageByEmail(ctx, "  john@Example.COM \n");
  ASSERT_TRUE(by_email);
  EXPECT_EQ(by_email->MailDomain, "example.com");
  // Unlike MboxIsLocal, this lookup refuses an empty domain: "john@" is an invalid email here.
  for (const char* email : {"john", "john@", " @ "}) {
    auto bad = GetStorageByEmail(ctx, email);
    ASSERT_FALSE(bad) << email;
    EXPECT_TRUE(commerr::Is(bad.error(), ErrInvalidEmail)) << email;
  }
  auto unbound = GetStorageByEmail(ctx, "john@other.org");
  ASSERT_FALSE(unbound);
  // commerr::Is is used because GetStorageByEmail traces the error on its way up; the direct
  // lookup above is compared with ==.
  EXPECT_TRUE(
      commerr::Is(unbound.error(), vornerrors::ErrMailStorageNoSuchStorage));
}

// Two bindings make 1 the last good position, so 2 is the first one past the end.
TEST_F(BindingsTest, StorageByIdxOutsideTheListIsNoStorage) {
  Bind("a.example");
  Bind("b.example");
  EXPECT_EQ(GetStorageByIdx(ctx, 0)->MailDomain, "a.example");
  EXPECT_EQ(GetStorageByIdx(ctx, 1)->MailDomain, "b.example");
  for (int64_t idx : {-1, 2, 1000}) {
    auto none = GetStorageByIdx(ctx, idx);
    ASSERT_FALSE(none) << idx;
    EXPECT_EQ(Text(none.error()), "no mailstorage with this index");
  }
  gen.db->fail_read_when = [](const std::string& key) {
    return key == "MailStorages";
  };
  // Position 0 exists, yet the failed read gives the same text as a bad position, so a caller
  // cannot tell the two apart.
  auto unreadable = GetStorageByIdx(ctx, 0);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(Text(unreadable.error()), "no mailstorage with this index");
}

// One call with blanks and capitals in the domain must leave a single lower-case spelling in both
// the plugin's settings and the binding.
TEST_F(BindingsTest, CreateStorageBindsOnceAndStoresTheDomainLowerCased) {
  ASSERT_FALSE(CreateStorage(ctx, " Example.COM ", "fake", {{"k", "v"}}));
  auto storage = vornfuncs::GetMailStorage(ctx, "example.com");
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->PluginName, "fake");
  EXPECT_EQ(storage->PluginDesc, "Fake storage");
  EXPECT_THAT(store->calls, ElementsAre("SetSettings(example.com)"));

  // Both spellings are the same domain, and naming another plugin does not help: a bound domain
  // has to be removed before it can be bound again.
  for (const char* again : {"example.com", "EXAMPLE.COM"}) {
    commerr::Error err = CreateStorage(ctx, again, "second", {});
    EXPECT_TRUE(err == ErrPluginsMailStorageDomainExists) << err.Text();
  }
  // Still the one call from the first creation, so the refusals came before any settings were
  // written.
  EXPECT_THAT(store->calls, ElementsAre("SetSettings(example.com)"));
  EXPECT_THAT(second->calls, IsEmpty());
  EXPECT_EQ(vornfuncs::GetMailStorage(ctx, "example.com")->PluginName, "fake");
  EXPECT_THAT(*GetLocalDomains(ctx), ElementsAre("example.com"));
}

// The three plugins fail for different reasons: "fake" refuses the options, "missing" is not
// loaded, and "notStorage" is loaded but lacks the storage interface. In each case the error keeps
// its own text and the domain stays unbound.
TEST_F(BindingsTest, CreateStorageThatFailsMakesNoBinding) {
  store->failures["SetSettings"] = commerr::New("bad options");
  struct {
    std::string plugin;
    std::string error;
  } cases[] = {
      {"fake", "bad options"},
      {"missing", "plugin not found"},
      {"notStorage", "unsupported plugin interface"},
  };
  for (const auto& c : cases) {
    commerr::Error err = CreateStorage(ctx, "example.com", c.plugin, {});
    EXPECT_EQ(Text(err), c.error) << c.plugin;
  }
  EXPECT_THAT(*GetLocalDomains(ctx), IsEmpty());
}

// Goes through the refusals first and the successful removal last, all on the same binding, so
// each refusal also proves that the binding survived the one before.
TEST_F(BindingsTest, RemoveStorageDeletesOnlyABindingOfThePostedPlugin) {
  Bind("example.com");
  // Another plugin's name, or an unbound domain: nothing is deleted, the
  // plugins are not even asked.
  struct {
    std::string plugin, domain;
    commerr::Error want;
  } refused[] = {
      {"second", "example.com", ErrNoSuchMailDomain},
      {"fake", "other.com", vornerrors::ErrMailStorageNoSuchStorage},
  };
  for (const auto& c : refused) {
    commerr::Error err = RemoveStorage(ctx, c.plugin, c.domain);
    EXPECT_TRUE(commerr::Is(err, c.want)) << err.Text();
  }
  EXPECT_THAT(store->calls, IsEmpty());
  EXPECT_THAT(second->calls, IsEmpty());
  EXPECT_THAT(*GetLocalDomains(ctx), ElementsAre("example.com"));

  // The plugin refuses: the binding stays.
  store->failures["DelSettings"] = commerr::New("busy");
  EXPECT_EQ(Text(RemoveStorage(ctx, "fake", "example.com")), "busy");
  EXPECT_THAT(*GetLocalDomains(ctx), ElementsAre("example.com"));

  store->failures.clear();
  EXPECT_FALSE(RemoveStorage(ctx, "fake", "Example.com"));
  // Two entries, because the refused attempt was recorded as well. The second was asked for as
  // "Example.com" but reached the plugin in the stored spelling.
  EXPECT_THAT(store->calls, ElementsAre("DelSettings(example.com)",
                                        "DelSettings(example.com)"));
  EXPECT_THAT(*GetLocalDomains(ctx), IsEmpty());
  EXPECT_FALSE(vornfuncs::GetMailStorage(ctx, "example.com"));
}

// Web takes the plugin and the domain separately, so the pair has to match a binding before the
// page is requested.
TEST_F(BindingsTest, WebServesOnlyADomainBoundToThePlugin) {
  Bind("example.com");
  auto page = Web(ctx, "fake", "EXAMPLE.com", "main", {});
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_THAT(store->calls, ElementsAre("Web(example.com,main)"));

  EXPECT_TRUE(commerr::Is(Web(ctx, "second", "example.com", "main", {}).error(),
                          ErrNoSuchMailDomain));
  EXPECT_TRUE(commerr::Is(Web(ctx, "fake", "other.com", "main", {}).error(),
                          vornerrors::ErrMailStorageNoSuchStorage));
  // The list has not grown since the first page, so neither refused request got as far as a
  // plugin.
  EXPECT_THAT(store->calls, ElementsAre("Web(example.com,main)"));
  EXPECT_THAT(second->calls, IsEmpty());
}

// These operations pick the plugin by its name, and no domain is bound anywhere in this test.
TEST_F(BindingsTest, PluginOperationsReachThePluginByName) {
  EXPECT_FALSE(SaveStorageSettings(ctx, "Example.com", "fake", {}));
  auto loaded = LoadStorageSettings(ctx, "fake", "EXAMPLE.com");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::any_cast<std::string>(loaded->at(0)), "example.com");
  EXPECT_THAT(store->calls, ElementsAre("SetSettings(example.com)",
                                        "GetSettings(example.com)"));
  EXPECT_TRUE(GetEmptyStorageSettings(ctx, "fake"));
  EXPECT_EQ(*GetStorageDesc(ctx, "second"), "Second storage");
  // "notStorage" appears in this listing with a description, although GetStorageDesc refuses the
  // same name below.
  EXPECT_THAT(
      *GetProviderPluginNamesDesc(ctx),
      ElementsAre(Pair("fake", "Fake storage"), Pair("notStorage", "fake"),
                  Pair("second", "Second storage")));

  store->mbox_count = 7;
  EXPECT_EQ(*GetUsedMailboxCount(ctx, "fake", "example.com"), 7);
  store->failures["GetMboxCount"] = commerr::New("unreadable");
  EXPECT_EQ(Text(GetUsedMailboxCount(ctx, "fake", "example.com").error()),
            "unreadable");

  for (const char* name : {"missing", "notStorage"}) {
    EXPECT_FALSE(GetStorageDesc(ctx, name)) << name;
  }
  EXPECT_FALSE(StorageWebExists(ctx, "fake"));
  EXPECT_FALSE(StorageWebExists(ctx, "missing"));
  // "missing" is looked up twice above, by GetStorageDesc and by StorageWebExists, yet only one
  // debug line is expected.
  EXPECT_THAT(DebugLines(), ElementsAre(HasSubstr("plugin not found")));
}

}  // namespace
}  // namespace vorn::mailstorage
