// The single-statement routines of the store. Each runs inside the
// transaction of the operation that calls it (see Txn) and never begins or
// ends one itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/value_cache.h"

namespace vorn::plugin_settingsdb_sqlite {

// The key's identifier; 0 when the key is absent.
Result<int64_t> getParamId(Db& db, std::string_view key);
Error insertName(Db& db, std::string_view key);
// The position after the key's last value; 0 when it has none.
Result<int64_t> getNextSeq(Db& db, int64_t id);
// Removes the key; its values go with it through the foreign key.
Error delParam(Db& db, std::string_view key);

// Insert the values at positions 0, 1, 2 ... in list order.
Error setStringValues(Db& db, int64_t id,
                      const std::vector<std::string>& values);
Error setIntValues(Db& db, int64_t id, const std::vector<int64_t>& values);
Error setFloatValues(Db& db, int64_t id, const std::vector<double>& values);
Error setBoolValue(Db& db, int64_t id, bool value);

// Insert one value at position `seq`.
Error appendStringValue(Db& db, int64_t id, std::string_view value,
                        int64_t seq);
Error appendIntValue(Db& db, int64_t id, int64_t value, int64_t seq);
Error appendFloatValue(Db& db, int64_t id, double value, int64_t seq);

// Remove every value of the key equal to `value`; other kinds stay.
Error excludeStringValue(Db& db, std::string_view key, std::string_view value);
Error excludeIntValue(Db& db, std::string_view key, int64_t value);
Error excludeFloatValue(Db& db, std::string_view key, double value);

// The key's values in position order, every column of each; empty for an
// absent key.
Result<Rows> getParamRows(Db& db, std::string_view key);

}  // namespace vorn::plugin_settingsdb_sqlite
