// A map from text keys to values that each live a fixed time from their
// store; reading never extends an entry. Expired entries are swept on
// stores, and the map holds at most `capacity` entries: when it is full of
// live entries a store of a new key is dropped and the answer just not kept.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorn::plugin_userdb_ldap::cache {

inline constexpr size_t kDefaultCapacity = 100000;

template <typename T>
class TtlCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TtlCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  TtlCache(const TtlCache&) = delete;
  TtlCache& operator=(const TtlCache&) = delete;

  std::optional<T> Get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.expires <= Clock::now()) {
      return std::nullopt;
    }
    return it->second.value;
  }

  // Stores `value` under `key` for `ttl`, replacing an entry of that key.
  void Set(const std::string& key, T value, std::chrono::seconds ttl) {
    std::lock_guard lock(mu_);
    Clock::time_point now = Clock::now();
    // A sweep per lifetime keeps the map to what lived lately without
    // paying a full pass on every store.
    if (now >= next_sweep_ || entries_.size() >= capacity_) {
      Sweep(now);
      next_sweep_ = now + ttl;
    }
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second = {std::move(value), now + ttl};
    } else if (entries_.size() < capacity_) {
      entries_.emplace(key, Entry{std::move(value), now + ttl});
    }
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  struct Entry {
    T value;
    Clock::time_point expires;
  };

  void Sweep(Clock::time_point now) {
    std::erase_if(entries_,
                  [now](const auto& kv) { return kv.second.expires <= now; });
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point next_sweep_{};
};

}  // namespace vorn::plugin_userdb_ldap::cache
