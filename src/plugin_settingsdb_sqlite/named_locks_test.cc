/*
 * Exercises a table of locks keyed by int64 numbers, in which a holding ends by Unlock, by the end
 * of the context it was taken with, or by Reset. Each test builds its own table. What a watcher
 * does in the background arrives some time after the cancel or unlock that causes it, so those
 * results are polled with Eventually, while results of direct calls are asserted at once. kBg does
 * not end, so a holding taken with it stays until Unlock or Reset.
 */
#include "plugin_settingsdb_sqlite/named_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin_settingsdb_sqlite/test_util.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using context::Context;
using testutil::Eventually;

const Context kBg = Context::Background();

TEST(NamedLocksTest, TryLockThenUnlock) {
  NamedLocks locks;
  EXPECT_TRUE(locks.TryLock(kBg, 1));
  EXPECT_FALSE(locks.TryLock(kBg, 1));
  locks.Unlock(1);
  EXPECT_TRUE(locks.TryLock(kBg, 1));
}

TEST(NamedLocksTest, NumbersAreIndependent) {
  NamedLocks locks;
  for (int64_t n :
       {int64_t{0}, int64_t{-1}, int64_t{1}, INT64_MIN, INT64_MAX}) {
    EXPECT_TRUE(locks.TryLock(kBg, n)) << n;
  }
  for (int64_t n :
       {int64_t{0}, int64_t{-1}, int64_t{1}, INT64_MIN, INT64_MAX}) {
    EXPECT_FALSE(locks.TryLock(kBg, n)) << n;
  }
}

TEST(NamedLocksTest, UnlockOfAFreeNumberMakesNothing) {
  NamedLocks locks;
  locks.Unlock(42);
  locks.Unlock(42);
  EXPECT_EQ(locks.size(), 0u);
  EXPECT_TRUE(locks.TryLock(kBg, 42));
  locks.Unlock(42);
  // The repeated Unlock meets a number that is already free and must leave it in a state that can
  // still be taken.
  locks.Unlock(42);
  EXPECT_TRUE(locks.TryLock(kBg, 42));
}

TEST(NamedLocksTest, EndOfHoldersContextFreesTheLock) {
  NamedLocks locks;
  auto [ctx, cancel] = context::WithCancel(kBg);
  ASSERT_TRUE(locks.TryLock(ctx, 1));
  EXPECT_FALSE(locks.TryLock(kBg, 1));
  cancel();
  EXPECT_TRUE(Eventually([&] { return locks.TryLock(kBg, 1); }));
}

TEST(NamedLocksTest, DeadlineOfHolderFreesTheLock) {
  NamedLocks locks;
  auto [ctx, cancel] = context::WithTimeout(kBg, std::chrono::milliseconds(20));
  ASSERT_TRUE(locks.TryLock(ctx, 1));
  EXPECT_TRUE(Eventually([&] { return locks.TryLock(kBg, 1); }));
  cancel();
}

TEST(NamedLocksTest, LockWithEndedContextIsFreedAtOnce) {
  NamedLocks locks;
  auto [ctx, cancel] = context::WithCancel(kBg);
  cancel();
  // TryLock does not refuse an ended context: the lock is taken first, and its watcher frees it
  // soon after.
  EXPECT_TRUE(locks.TryLock(ctx, 1));
  EXPECT_TRUE(Eventually([&] { return locks.TryLock(kBg, 1); }));
}

TEST(NamedLocksTest, OldHoldersWatcherLeavesTheNewHoldingAlone) {
  NamedLocks locks;
  auto [a, cancel_a] = context::WithCancel(kBg);
  ASSERT_TRUE(locks.TryLock(a, 1));
  locks.Unlock(1);
  ASSERT_TRUE(locks.TryLock(kBg, 1));  // B, at once
  // A's watcher has run once only B's watcher is left.
  ASSERT_TRUE(Eventually([&] { return locks.watchers() == 1; }));
  // Number 1 now belongs to B, so ending A's context must not free it: a holding has to be told
  // apart from a later one of the same number.
  cancel_a();
  EXPECT_FALSE(locks.TryLock(kBg, 1));
}

TEST(NamedLocksTest, LockWaitsWithoutBlockingOtherOperations) {
  NamedLocks locks;
  ASSERT_TRUE(locks.TryLock(kBg, 7));
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    locks.Lock(kBg, 7);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  // Number 8 can be taken while the waiter sits in Lock for 7, so a waiting Lock may not keep the
  // whole table shut.
  EXPECT_TRUE(locks.TryLock(kBg, 8));
  locks.Unlock(7);
  waiter.join();
  EXPECT_TRUE(taken);
  // The waiter's thread has ended, yet 7 stays held: a holding belongs to the number and its
  // context, not to a thread.
  EXPECT_FALSE(locks.TryLock(kBg, 7));
}

TEST(NamedLocksTest, WaitingLockIsNotEndedByItsContext) {
  NamedLocks locks;
  ASSERT_TRUE(locks.TryLock(kBg, 3));
  auto [ctx, cancel] = context::WithCancel(kBg);
  std::atomic<bool> taken = false;
  std::thread waiter([&, ctx = ctx] {
    locks.Lock(ctx, 3);
    taken = true;
  });
  // The cancel may land before or after the waiter enters Lock; in both orders Lock has to go on
  // waiting until Unlock(3).
  cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  locks.Unlock(3);
  waiter.join();
  // Taken with an ended context: freed again by its watcher.
  EXPECT_TRUE(Eventually([&] { return locks.TryLock(kBg, 3); }));
}

TEST(NamedLocksTest, ExactlyOneOfManyTryLocksWins) {
  NamedLocks locks;
  std::atomic<int> wins = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] { wins += locks.TryLock(kBg, 9) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins, 1);
}

TEST(NamedLocksTest, ResetFreesEveryLockAndEndsWatchers) {
  NamedLocks locks;
  ASSERT_TRUE(locks.TryLock(kBg, 1));
  ASSERT_TRUE(locks.TryLock(kBg, 2));
  std::atomic<bool> taken = false;
  std::thread waiter([&] {
    locks.Lock(kBg, 1);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  locks.Reset();
  // This join returns only if Reset also wakes a thread blocked in Lock; the woken waiter then
  // holds 1 until the second Reset.
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(locks.TryLock(kBg, 2));
  locks.Reset();
  EXPECT_EQ(locks.size(), 0u);
  // No watcher is left waiting on a holding that no longer exists.
  EXPECT_TRUE(Eventually([&] { return locks.watchers() == 0; }));
}

TEST(NamedLocksTest, UnlockEndsTheWatcher) {
  NamedLocks locks;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(locks.TryLock(kBg, 1));
    locks.Unlock(1);
  }
  // kBg does not end, so the 100 watchers can finish only because of the Unlock calls.
  EXPECT_TRUE(Eventually([&] { return locks.watchers() == 0; }));
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
