// Many tasks on one store at once: no operation fails and no list is ever
// seen, or left, half written.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_settingsdb_sqlite/test_util.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using testutil::Peek;
using testutil::TempDir;
using Strings = std::vector<std::string>;

constexpr int kThreads = 8;
// Operations per thread, done in blocks of ten. That makes 1000 blocks, so each thread comes to
// each of the 8 append keys 125 times and leaves one value there each time.
constexpr int kOps = 10'000;
constexpr int kAppendKeys = 8;
constexpr int kSetKeys = 4;

// What one thread did, to check the store against at the end.
struct Tally {
  // Per append key, the values this thread appended and did not exclude,
  // in order.
  Strings kept[kAppendKeys];
  std::vector<int64_t> ints;
  // Gathered by the thread itself and asserted on only after all threads have ended.
  Strings faults;
};

// A list written only by SetStringList reads as empty (before the first
// Set) or as one whole list "<tag>:0", "<tag>:1", "<tag>:2".
bool WholeSetList(const Strings& list) {
  if (list.empty()) return true;
  if (list.size() != 3) return false;
  // The tag comes from the first item and the other two must share it, so a mix of two writes such
  // as "3:0", "13:1", "13:2" fails at the second item. An item without a colon fails too, as the
  // expected text has one.
  std::string tag = list[0].substr(0, list[0].find(':'));
  for (int i = 0; i < 3; ++i) {
    if (list[i] != fmt::format("{}:{}", tag, i)) return false;
  }
  return true;
}

// Each block of ten steps works on one append key and one set key, and its later steps check what
// its earlier ones wrote. Thread 3 at step 25 is in block 2: it uses "append|2" and "set|2", and
// its first value is "t3:20". All threads walk the shared keys in the same order, so they often
// meet on one key.
void Work(sqliteSetingsDb& db, const context::Context& ctx, int t,
          Tally& tally) {
  auto fault = [&](int i, const std::string& what) {
    tally.faults.push_back(fmt::format("thread {} op {}: {}", t, i, what));
  };
  std::string scalar_key = fmt::format("scalar|{}", t);
  for (int i = 0; i < kOps; ++i) {
    int block = i / 10;
    std::string append_key = fmt::format("append|{}", block % kAppendKeys);
    std::string set_key = fmt::format("set|{}", block % kSetKeys);
    std::string first = fmt::format("t{}:{}", t, block * 10);
    std::string second = fmt::format("t{}:{}", t, block * 10 + 1);
    switch (i % 10) {
      case 0:
      case 1: {
        const std::string& value = i % 10 == 0 ? first : second;
        if (Error err = db.StrListAppend(ctx, append_key, value)) {
          fault(i, err.Text());
        }
        // The tally follows the calls and not their results; a failed call is already recorded as
        // a fault.
        tally.kept[block % kAppendKeys].push_back(value);
        break;
      }
      case 2:
        if (Error err = db.StrListExclude(ctx, append_key, first)) {
          fault(i, err.Text());
        }
        // Values are unique to a thread and block, so this drops exactly the one appended at step
        // 0 of the block.
        std::erase(tally.kept[block % kAppendKeys], first);
        break;
      case 3: {
        // Unique over all threads, since i stays below kOps: thread 3 at step 13 writes 30013.
        int tag = t * kOps + i;
        if (Error err = db.SetStringList(
                ctx, set_key,
                {fmt::format("{}:0", tag), fmt::format("{}:1", tag),
                 fmt::format("{}:2", tag)})) {
          fault(i, err.Text());
        }
        break;
      }
      case 4:
      case 5: {
        // Other threads write this key too, so whose list is read cannot be foretold; only its
        // wholeness can be checked.
        auto list = db.GetStringList(ctx, set_key);
        if (!list) {
          fault(i, list.error().Text());
        } else if (!WholeSetList(*list)) {
          fault(i, "a Set seen half done");
        }
        break;
      }
      case 6:
        if (Error err = db.IntListAppend(ctx, "ints", t * kOps + i)) {
          fault(i, err.Text());
        }
        tally.ints.push_back(t * kOps + i);
        break;
      case 7:
        // The answer is certain even while others change the list, because only this thread adds
        // or removes these two values.
        if (!db.StrListContains(ctx, append_key, second) ||
            db.StrListContains(ctx, append_key, first)) {
          fault(i, "contains answers wrong");
        }
        break;
      case 8:
        if (Error err = db.SetInt(ctx, scalar_key, i)) fault(i, err.Text());
        break;
      case 9: {
        auto value = db.GetInt(ctx, scalar_key);
        // The key is this thread's own and the step before wrote i - 1 to it: step 19 must read
        // 18.
        if (!value || *value != i - 1) fault(i, "scalar reads wrong");
        break;
      }
    }
  }
}

TEST(ConcurrencyTest, EightThreadsOfMixedOperations) {
  TempDir dir;
  auto ctx = testutil::DebugCtx();
  sqliteSetingsDb db;
  ASSERT_FALSE(db.Open(ctx, {{"DatabaseDir", dir.path()}}));

  // Sized before the threads start and not resized after, so each thread fills its own element
  // without a lock.
  std::vector<Tally> tallies(kThreads);
  {
    // The jthreads join when this block ends, so the tallies are complete when they are read
    // below. `t` is captured by value, as the loop goes on changing it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { Work(db, ctx, t, tallies[t]); });
    }
  }
  for (const auto& tally : tallies) {
    ASSERT_TRUE(tally.faults.empty())
        << tally.faults.size() << " faults, first: " << tally.faults[0];
  }

  // Every append list holds exactly what was kept, each thread's values in
  // the order that thread appended them.
  for (int k = 0; k < kAppendKeys; ++k) {
    auto list = db.GetStringList(ctx, fmt::format("append|{}", k));
    ASSERT_TRUE(list);
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
      std::string prefix = fmt::format("t{}:", t);
      Strings mine;
      std::copy_if(list->begin(), list->end(), std::back_inserter(mine),
                   [&](const std::string& v) { return v.starts_with(prefix); });
      EXPECT_EQ(mine, tallies[t].kept[k]) << "key " << k << " thread " << t;
      total += mine.size();
    }
    // The threads' shares must add up to the whole list, which catches a value that carries no
    // thread's prefix.
    EXPECT_EQ(total, list->size());
  }
  auto ints = db.GetIntList(ctx, "ints");
  ASSERT_TRUE(ints);
  std::vector<int64_t> want;
  for (const auto& tally : tallies) {
    want.insert(want.end(), tally.ints.begin(), tally.ints.end());
  }
  // The order in which threads reached the shared list is not fixed, so both sides are sorted; a
  // lost or doubled number still shows.
  std::sort(want.begin(), want.end());
  std::sort(ints->begin(), ints->end());
  EXPECT_EQ(*ints, want);

  // No two values of a key share a position.
  Peek peek(dir.file());
  EXPECT_EQ(peek.Int("select count(*) from (select 1 from param_values "
                     "group by name_id, seq having count(*) > 1)"),
            0);
  // Each stored value must belong to a name that exists.
  EXPECT_EQ(peek.Int("select count(*) from param_values where name_id not "
                     "in (select id from names)"),
            0);
}

}  // namespace
}  // namespace vorn::plugin_settingsdb_sqlite
