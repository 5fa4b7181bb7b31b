/*
 * Runs LoadPlugins on small registries of placeholder plugins and a fake mail storage, checking
 * which error a missing kind gives and which plugin wins when two share a name and kind.
 */
#include "plugins/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/testing/placeholder.h"
#include "testing/ctx.h"
#include "testing/fake_mailstorage.h"

namespace vorn::plugins {
namespace {

using Registry_t = std::vector<std::shared_ptr<vorntypes::Plugin>>;

// Each row adds one kind to the row before, so the expected error moves on to the next check in
// LoadPlugins until the full registry gives none.
TEST(LoadPluginsTest, MissingKindsAreReportedInOrder) {
  auto user = NewPlaceholder({"u", "U", "1", vorntypes::kUserDB});
  auto store = std::make_shared<testing::FakeMailstorage>("m");
  auto queue = NewPlaceholder({"q", "Q", "1", vorntypes::kSmtpQueue});
  auto settings = NewPlaceholder({"s", "S", "1", vorntypes::kSettingsDb});
  struct {
    Registry_t registry;
    commerr::Error want;
  } cases[] = {
      {{}, vornerrors::ErrPluginsUserDBNotLoadedAny},
      {{user}, vornerrors::ErrPluginsMailstorageNotLoadedAny},
      {{user, store}, vornerrors::ErrPluginsSmtpQueueNotLoadedAny},
      {{user, store, queue}, vornerrors::ErrPluginsSettingsDbNotLoadedAny},
      {{user, store, queue, settings}, commerr::Error()},
  };
  for (const auto& c : cases) {
    // A new context for each row keeps the pool of one load out of the next.
    auto ctx = testing::CtxWith(testing::DebugValues(false));
    commerr::Error err = LoadPlugins(ctx, c.registry);
    EXPECT_TRUE(err == c.want) << err.Text();
  }
}

TEST(LoadPluginsTest, LaterPluginOfTheSameNameAndKindReplacesTheEarlier) {
  auto first = NewPlaceholder({"dup", "first", "1", vorntypes::kUserDB});
  auto second = NewPlaceholder({"dup", "second", "1", vorntypes::kUserDB});
  // The other three kinds are there only so that the load passes its checks.
  Registry_t registry = {
      first, second, std::make_shared<testing::FakeMailstorage>("m"),
      NewPlaceholder({"q", "Q", "1", vorntypes::kSmtpQueue}),
      NewPlaceholder({"s", "S", "1", vorntypes::kSettingsDb})};
  auto ctx = testing::CtxWith(testing::DebugValues(false));
  ASSERT_FALSE(LoadPlugins(ctx, registry));
  auto got =
      vorntypes::CtxValues(ctx).Plugins->Get(ctx, "dup", vorntypes::kUserDB);
  ASSERT_TRUE(got);
  // Compares pointers, so the result has to be the very object registered second.
  EXPECT_EQ(*got, second);
}

}  // namespace
}  // namespace vorn::plugins
