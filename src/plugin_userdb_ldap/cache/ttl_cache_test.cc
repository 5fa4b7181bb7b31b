// Lifetimes, replacement and the size bound of the answer caches.
#include "plugin_userdb_ldap/cache/ttl_cache.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn::plugin_userdb_ldap::cache {
namespace {

using std::chrono::seconds;

TEST(TtlCacheTest, EntryLivesItsLifetimeAndReadsDoNotExtendIt) {
  TtlCache<int> cache;
  cache.Set("k", 1, seconds(1));
  EXPECT_EQ(cache.Get("k"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(cache.Get("k"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(cache.Get("k"), std::nullopt);
  EXPECT_EQ(cache.Get("other"), std::nullopt);
}

TEST(TtlCacheTest, StoreReplacesAndRestartsLifetime) {
  TtlCache<std::string> cache;
  cache.Set("k", "old", seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  cache.Set("k", "new", seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(cache.Get("k"), "new");
}

TEST(TtlCacheTest, FullCacheAnswersWithoutStoringAndSweepsExpired) {
  TtlCache<int> cache(/*capacity=*/2);
  cache.Set("a", 1, seconds(1));
  cache.Set("b", 2, seconds(60));
  cache.Set("c", 3, seconds(60));  // full: not kept
  EXPECT_EQ(cache.Get("c"), std::nullopt);
  cache.Set("a", 9, seconds(1));  // a present key is still replaced
  EXPECT_EQ(cache.Get("a"), 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cache.Set("d", 4, seconds(60));  // the expired "a" is swept first
  EXPECT_EQ(cache.Get("d"), 4);
  EXPECT_EQ(cache.Size(), 2u);
}

}  // namespace
}  // namespace vorn::plugin_userdb_ldap::cache
