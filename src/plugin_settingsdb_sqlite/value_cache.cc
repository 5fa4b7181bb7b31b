/*
 * Turns a key's stored rows into typed values and keeps such rows in memory by key. List reads
 * share one template that selects the column through a member pointer, while membership tests scan
 * the rows directly. Cache lookups share the mutex, and changes to the map hold it alone.
 */
#include "plugin_settingsdb_sqlite/value_cache.h"

#include <fmt/core.h>

#include <mutex>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

// A row is of the wanted kind only if that column is set. Rows 5 and "x" read as integers give an
// empty list, not {5}.
template <typename T>
std::vector<T> Column(const context::Context& ctx, std::string_view key,
                      const Rows& rows, std::optional<T> Row::*column,
                      const char* kind) {
  std::vector<T> values;
  values.reserve(rows.size());
  for (const Row& row : rows) {
    if (!(row.*column)) {
      // The key holds a value of another kind: the whole read is empty.
      journal::Debug(ctx, commerr::Trace(commerr::New(fmt::format(
                              "key \"{}\": a value is not a {}", key, kind))));
      return {};
    }
    values.push_back(*(row.*column));
  }
  return values;
}

// Skips rows of other kinds instead of giving up, and compares doubles exactly.
template <typename T>
bool Contains(const Rows& rows, std::optional<T> Row::*column, const T& value) {
  for (const Row& row : rows) {
    if (row.*column && *(row.*column) == value) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> StringsOf(const context::Context& ctx,
                                   std::string_view key, const Rows& rows) {
  return Column(ctx, key, rows, &Row::str_value, "string");
}

std::vector<int64_t> IntsOf(const context::Context& ctx, std::string_view key,
                            const Rows& rows) {
  return Column(ctx, key, rows, &Row::int_value, "integer");
}

std::vector<double> FloatsOf(const context::Context& ctx, std::string_view key,
                             const Rows& rows) {
  return Column(ctx, key, rows, &Row::float_value, "float");
}

bool BoolOf(const context::Context& ctx, std::string_view key,
            const Rows& rows) {
  auto values = Column(ctx, key, rows, &Row::bool_value, "boolean");
  // An absent key and a key of another kind both end here as an empty list, hence false.
  return !values.empty() && values.front() > 0;
}

bool RowsContain(const Rows& rows, std::string_view value) {
  for (const Row& row : rows) {
    if (row.str_value && *row.str_value == value) return true;
  }
  return false;
}

bool RowsContain(const Rows& rows, int64_t value) {
  return Contains(rows, &Row::int_value, value);
}

bool RowsContain(const Rows& rows, double value) {
  return Contains(rows, &Row::float_value, value);
}

bool ValueCache::With(std::string_view key,
                      const std::function<void(const Rows&)>& use) const {
  std::shared_lock lock(mu_);
  auto it = rows_.find(key);
  if (it == rows_.end()) return false;
  // The rows are only lent for the call, under the lock: `use` must not keep the reference or call
  // Put, Drop or Clear, which would wait for that same lock.
  use(it->second);
  return true;
}

void ValueCache::Put(std::string_view key, Rows rows) {
  std::unique_lock lock(mu_);
  // Checked before the insert, so at the limit even replacing a cached key empties the map first
  // and leaves one entry.
  if (rows_.size() >= kMaxKeys) rows_.clear();
  rows_.insert_or_assign(std::string(key), std::move(rows));
}

void ValueCache::Drop(std::string_view key) {
  std::unique_lock lock(mu_);
  if (auto it = rows_.find(key); it != rows_.end()) rows_.erase(it);
}

void ValueCache::Clear() {
  std::unique_lock lock(mu_);
  rows_.clear();
}

size_t ValueCache::Size() const {
  std::shared_lock lock(mu_);
  return rows_.size();
}

}  // namespace vorn::plugin_settingsdb_sqlite
