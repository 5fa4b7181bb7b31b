#include "plugin_settingsdb_sqlite/named_locks.h"

#include <optional>
#include <utility>
#include <vector>

namespace vorn::plugin_settingsdb_sqlite {

std::optional<NamedLocks::Holding> NamedLocks::Take(const context::Context& ctx,
                                                    int64_t n,
                                                    locksStruct& lock) {
  auto [holding_ctx, end] = context::WithCancel(ctx);
  if (holding_ctx.Done()) return std::nullopt;  // taken and freed at once
  lock.held = true;
  lock.holding = ++state_->last_holding;
  lock.unlock = std::move(end);
  lock.holding_ctx = holding_ctx;
  ++state_->watchers;
  return Holding{holding_ctx, n, lock.holding};
}

void NamedLocks::Watch(const Holding& h) {
  // The watch ends with the holding: by the taker's context, by Unlock or
  // by Reset, each of which ends the holding's context. It runs on the
  // task that ends it (or here, when that has happened already), which
  // never holds the guard then.
  context::AfterDone(h.ctx, [state = state_, n = h.n, holding = h.holding] {
    std::lock_guard guard(state->locksMutex);
    Release(*state, n, holding);
    --state->watchers;
  }).Release();
}

void NamedLocks::Release(State& state, int64_t n, uint64_t holding) {
  auto it = state.locks.find(n);
  if (it == state.locks.end() || !it->second.held ||
      it->second.holding != holding) {
    return;
  }
  it->second.held = false;
  it->second.unlock = nullptr;
  it->second.holding_ctx.reset();
  state.released.notify_all();
}

void NamedLocks::Lock(const context::Context& ctx, int64_t n) {
  std::unique_lock guard(state_->locksMutex);
  // The entry is looked up afresh after every wait: Reset may have replaced
  // the table meanwhile.
  state_->released.wait(guard, [&] { return !state_->locks[n].held; });
  auto holding = Take(ctx, n, state_->locks[n]);
  guard.unlock();
  if (holding) Watch(*holding);
}

bool NamedLocks::TryLock(const context::Context& ctx, int64_t n) {
  std::unique_lock guard(state_->locksMutex);
  locksStruct& lock = state_->locks[n];
  if (lock.held) return false;
  auto holding = Take(ctx, n, lock);
  guard.unlock();
  if (holding) Watch(*holding);
  return true;
}

void NamedLocks::Unlock(int64_t n) {
  context::CancelFunc end;
  std::optional<context::Context> holding_ctx;
  {
    std::lock_guard guard(state_->locksMutex);
    auto it = state_->locks.find(n);
    if (it == state_->locks.end() || !it->second.held) return;
    it->second.held = false;
    end = std::exchange(it->second.unlock, nullptr);
    holding_ctx = std::exchange(it->second.holding_ctx, std::nullopt);
    state_->released.notify_all();
  }
  // Ends the watch, which takes the guard.
  end();
}

void NamedLocks::Reset() {
  std::vector<context::CancelFunc> ends;
  std::map<int64_t, locksStruct> old;
  {
    std::lock_guard guard(state_->locksMutex);
    for (auto& [n, lock] : state_->locks) {
      if (lock.held) ends.push_back(lock.unlock);
    }
    old.swap(state_->locks);
    state_->released.notify_all();
  }
  // Ends the watches, which take the guard.
  for (auto& end : ends) end();
}

size_t NamedLocks::size() const {
  std::lock_guard guard(state_->locksMutex);
  return state_->locks.size();
}

size_t NamedLocks::watchers() const {
  std::lock_guard guard(state_->locksMutex);
  return state_->watchers;
}

}  // namespace vorn::plugin_settingsdb_sqlite
