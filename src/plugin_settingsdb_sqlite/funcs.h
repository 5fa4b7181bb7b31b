// The steps of a Set and of an Append, each run inside the one write
// transaction of its operation, so other tasks see all of it or none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_settingsdb_sqlite/sqlite_backend.h"

namespace vorn::plugin_settingsdb_sqlite {

// Replace the key's values: remove the key, insert it anew, insert the
// values at positions 0, 1, 2 ... An empty list leaves the key present
// without values.
Error setParamStrings(Db& db, std::string_view key,
                      const std::vector<std::string>& values);
Error setParamInts(Db& db, std::string_view key,
                   const std::vector<int64_t>& values);
Error setParamFloats(Db& db, std::string_view key,
                     const std::vector<double>& values);
Error setParamBool(Db& db, std::string_view key, bool value);

// Add the value after the key's last one, creating the key when absent.
Error appendString(Db& db, std::string_view key, std::string_view value);
Error appendInt(Db& db, std::string_view key, int64_t value);
Error appendFloat(Db& db, std::string_view key, double value);

}  // namespace vorn::plugin_settingsdb_sqlite
