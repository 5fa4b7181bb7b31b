// The values of keys as stored, kept in memory after their first read so
// that a setting read is a memory read. Every write of the owning store
// drops the key it wrote, so the next read anywhere in the process sees the
// new value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/context/context.h"

namespace vorn::plugin_settingsdb_sqlite {

// One stored value: every column of its row, each absent when NULL.
struct Row {
  std::optional<int64_t> int_value;
  std::optional<double> float_value;
  std::optional<std::string> str_value;
  std::optional<int64_t> bool_value;
};
// A key's rows in position order; empty for an absent key.
using Rows = std::vector<Row>;

// The typed readings of a key's rows, as the store's queries give them: a
// row of another kind makes the whole reading empty (and a debug line);
// a boolean is its first row above 0.
std::vector<std::string> StringsOf(const context::Context& ctx,
                                   std::string_view key, const Rows& rows);
std::vector<int64_t> IntsOf(const context::Context& ctx, std::string_view key,
                            const Rows& rows);
std::vector<double> FloatsOf(const context::Context& ctx, std::string_view key,
                             const Rows& rows);
bool BoolOf(const context::Context& ctx, std::string_view key,
            const Rows& rows);

// Whether a row holds `value` as that kind.
bool RowsContain(const Rows& rows, std::string_view value);
bool RowsContain(const Rows& rows, int64_t value);
bool RowsContain(const Rows& rows, double value);

class ValueCache {
 public:
  // Beyond this many keys the cache starts empty again, so that keys read
  // once each (the ban time of every address that ever connected) cannot
  // grow it without bound.
  static constexpr size_t kMaxKeys = 200000;

  // Runs `use` on the cached rows of `key` under a shared lock; false when
  // the key is not cached.
  bool With(std::string_view key,
            const std::function<void(const Rows&)>& use) const;
  void Put(std::string_view key, Rows rows);
  void Drop(std::string_view key);
  void Clear();
  size_t Size() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>()(s);
    }
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Rows, Hash, std::equal_to<>> rows_;
};

}  // namespace vorn::plugin_settingsdb_sqlite
