/*
 * Loads the real plugin list into a fresh context's pool, then checks it from outside: names and
 * descriptions by kind, lookup by name and kind, and the errors for what isn't there.
 */
#include "main/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/loader.h"
#include "plugins/misc/misc.h"
#include "testing/ctx.h"

namespace vorn::main {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(RegistryTest, RegistersEveryPluginByKindAndName) {
  auto ctx = testing::CtxWith(testing::DebugValues(false));
  // The loader returns an error value, so false means success; the lookups below need the pool it
  // fills.
  ASSERT_FALSE(plugins::LoadPlugins(ctx, Registry()));
  auto& pool = *vorntypes::CtxValues(ctx).Plugins;
  EXPECT_THAT(*pool.GetPluginNamesDesc(ctx, vorntypes::kUserDB),
              ElementsAre(Pair("jsonFileUserDB", "JSON File User DB"),
                          Pair("ldapUserDB", "LDAP User DB")));
  EXPECT_THAT(
      *pool.GetPluginNamesDesc(ctx, vorntypes::kSettingsDb),
      ElementsAre(Pair("sqliteSettingsDB", "SQLite settings database")));
  EXPECT_TRUE(pool.GetPluginNamesDesc(ctx, vorntypes::kMisc)->empty());
  // A kind number without plugins gives an empty list, not an error.
  EXPECT_TRUE(pool.GetPluginNamesDesc(ctx, 5)->empty());

  EXPECT_THAT(*pool.GetPluginNamesDesc(ctx, vorntypes::kMailStorage),
              ElementsAre(Pair("maildirStorage", "Maildir mail storage")));
  auto storage = pool.Get(ctx, "maildirStorage", vorntypes::kMailStorage);
  ASSERT_TRUE(storage);
  // The pool hands out the base type, so the cast checks that the object really implements the
  // mail storage interface.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<vorntypes::MailstoragePlugin>(*storage));
  // Name and kind must both match: a real name under kinds 1 and 7 fails just as an unknown name
  // under kind 2 does.
  for (auto [name, kind] :
       {std::pair{"maildirStorage", 1}, {"nope", 2}, {"maildirStorage", 7}}) {
    auto got = pool.Get(ctx, name, kind);
    ASSERT_FALSE(got) << name << kind;
    EXPECT_TRUE(commerr::Is(got.error(), vornerrors::ErrPluginsNoSuchPlugin));
    EXPECT_TRUE(commerr::IsTracedError(got.error()));
  }
  // No miscellaneous plugin is registered.
  EXPECT_TRUE(misc::GetMiscList(ctx)->empty());
  auto page = misc::Web(ctx, "any", "main", {});
  ASSERT_FALSE(page);
  EXPECT_TRUE(commerr::Is(page.error(), vornerrors::ErrPluginsNoSuchPlugin));
}

}  // namespace
}  // namespace vorn::main
