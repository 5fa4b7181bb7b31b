// Generic list helpers. Functions given to them receive the element's
// position (from 0) and the element.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::slices {

template <typename T, typename F>
auto Map(const std::vector<T>& list, F&& f) {
  using R = std::decay_t<std::invoke_result_t<F&, size_t, const T&>>;
  std::vector<R> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) out.push_back(f(i, list[i]));
  return out;
}

template <typename T, typename F>
std::vector<T> Filter(const std::vector<T>& list, F&& f) {
  std::vector<T> out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (f(i, list[i])) out.push_back(list[i]);
  }
  return out;
}

namespace internal {
template <typename T, typename... Lists>
std::unordered_set<T> MergeSet(const Lists&... others) {
  std::unordered_set<T> set;
  (set.insert(others.begin(), others.end()), ...);
  return set;
}
}  // namespace internal

// The elements of `list` found in any of `others`; order and duplicates of
// `list` kept.
template <typename T, typename... Lists>
std::vector<T> Intersect(const std::vector<T>& list, const Lists&... others) {
  auto set = internal::MergeSet<T>(others...);
  return Filter(list, [&](size_t, const T& v) { return set.contains(v); });
}

// The elements of `list` found in none of `others`.
template <typename T, typename... Lists>
std::vector<T> Difference(const std::vector<T>& list, const Lists&... others) {
  auto set = internal::MergeSet<T>(others...);
  return Filter(list, [&](size_t, const T& v) { return !set.contains(v); });
}

// Maps in parallel on at most `tasks` threads (with `tasks` <= 0, one per
// processor); result i comes from element i. A failure raised by `f` is
// raised again in the caller once every thread has ended.
template <typename T, typename F>
auto GoMap(const std::vector<T>& list, int tasks, F&& f) {
  using R = std::decay_t<std::invoke_result_t<F&, size_t, const T&>>;
  if (list.empty()) return std::vector<R>();
  // One separate object per slot: a std::vector<bool> would pack the slots
  // into shared words that the threads would race on.
  std::vector<std::optional<R>> slots(list.size());
  size_t workers = tasks > 0 ? static_cast<size_t>(tasks)
                             : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, list.size());
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mu;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < list.size();) {
      try {
        slots[i].emplace(f(i, list[i]));
      } catch (...) {
        std::lock_guard lock(failure_mu);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        // No more threads to be had: the ones started do the rest.
        break;
      }
    }
    // Without any, the caller does all of it.
    if (pool.empty()) work();
  }
  if (failure) std::rethrow_exception(failure);
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// Calls `f` in order until it fails; answers the first failure.
template <typename T, typename F>
commerr::Error TryEach(const std::vector<T>& list, F&& f) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (commerr::Error err = f(i, list[i]); err) return err;
  }
  return {};
}

template <typename T, typename F>
void Each(const std::vector<T>& list, F&& f) {
  for (size_t i = 0; i < list.size(); ++i) f(i, list[i]);
}

template <typename T, typename V>
bool Contains(const std::vector<T>& list, const V& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

template <typename T, typename V>
int64_t Index(const std::vector<T>& list, const V& value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : it - list.begin();
}

// Removes the element at `pos` in place, keeping order; a position at or
// past the end changes nothing.
template <typename T>
std::vector<T>& Remove(std::vector<T>& list, size_t pos) {
  if (pos < list.size()) list.erase(list.begin() + pos);
  return list;
}

// The first occurrence of each value, in order.
template <typename T>
std::vector<T> Unique(const std::vector<T>& list) {
  std::unordered_set<T> seen;
  return Filter(list,
                [&](size_t, const T& v) { return seen.insert(v).second; });
}

// The text in lower case (Unicode); a ready-made function for Map.
std::string LowerMapFunc(size_t pos, const std::string& text);

}  // namespace vorn::slices
