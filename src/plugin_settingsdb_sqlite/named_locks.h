// Numbered locks that live in memory only. A lock taken by Lock or TryLock
// is bound to the taker's context: it is released by Unlock or as soon as
// that context ends, so a job that dies or runs out of time cannot keep it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/context/context.h"

namespace vorn::plugin_settingsdb_sqlite {

// One lock number.
struct locksStruct {
  bool held = false;
  // Identifies the current holding, so that the watcher of an earlier
  // holding leaves a later one alone.
  uint64_t holding = 0;
  // Ends the current holding's context, which runs its watch.
  context::CancelFunc unlock;
  // Kept while held: the watch lives as long as the holding's context.
  std::optional<context::Context> holding_ctx;
};

class NamedLocks {
 public:
  NamedLocks() : state_(std::make_shared<State>()) {}
  NamedLocks(const NamedLocks&) = delete;
  NamedLocks& operator=(const NamedLocks&) = delete;
  // Ends every holding, so no watch outlives the table.
  ~NamedLocks() { Reset(); }

  // Waits, without regard to `ctx`, until lock `n` is free and takes it.
  void Lock(const context::Context& ctx, int64_t n);
  // Takes lock `n` when it is free now; false at once, changing nothing,
  // when it is held.
  bool TryLock(const context::Context& ctx, int64_t n);
  // Releases lock `n` when it is held, whoever holds it; makes no entry.
  void Unlock(int64_t n);
  // Empties the table for a new generation: every lock is free and no
  // number has an entry.
  void Reset();

  // Numbers with an entry, and holdings still watched.
  size_t size() const;
  size_t watchers() const;

 private:
  // Shared with the watches, which may outlive this object.
  struct State {
    mutable std::mutex locksMutex;
    std::condition_variable released;
    std::map<int64_t, locksStruct> locks;
    uint64_t last_holding = 0;
    size_t watchers = 0;
  };

  // A holding to watch once the guard is released.
  struct Holding {
    context::Context ctx;
    int64_t n;
    uint64_t holding;
  };
  // Takes the free entry `lock` for a holding bound to `ctx`; called with
  // the guard held. Nothing to watch when `ctx` has ended already.
  std::optional<Holding> Take(const context::Context& ctx, int64_t n,
                              locksStruct& lock);
  // Frees the holding when its context ends; called without the guard.
  void Watch(const Holding& holding);
  // Frees lock `n` when `holding` is still its current holding; called with
  // the guard held.
  static void Release(State& state, int64_t n, uint64_t holding);

  std::shared_ptr<State> state_;
};

}  // namespace vorn::plugin_settingsdb_sqlite
