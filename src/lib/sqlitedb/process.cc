#include "lib/sqlitedb/process.h"

#include <sqlite3.h>

#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::sqlitedb {

commerr::Error LeanPageCache() {
  // No buffer and no lines: no first block at all.
  int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  if (rc != SQLITE_OK) {
    return commerr::New(std::string("sqlite page cache setting: ") +
                        sqlite3_errstr(rc));
  }
  return {};
}

}  // namespace vorn::sqlitedb
