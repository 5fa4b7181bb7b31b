#include "lib/sqlitedb/process.h"

#include <sqlite3.h>

#include <string>

#include "lib/commerr/commerr.h"

namespace vorn::sqlitedb {

namespace {

commerr::Error Failed(const char* what, int rc) {
  return commerr::New(std::string("sqlite ") + what +
                      " setting: " + sqlite3_errstr(rc));
}

}  // namespace

commerr::Error ConfigureForServer() {
  // No buffer and no lines: no first block at all.
  if (int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
      rc != SQLITE_OK) {
    return Failed("page cache", rc);
  }
  if (int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); rc != SQLITE_OK) {
    return Failed("memory statistics", rc);
  }
  return {};
}

}  // namespace vorn::sqlitedb
