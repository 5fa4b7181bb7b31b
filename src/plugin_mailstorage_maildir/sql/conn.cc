#include "plugin_mailstorage_maildir/sql/conn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/open.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::mdir::sql {
namespace {

// Busy handler: 1 ms after the first refusal, doubling up to 100 ms, and
// never giving up.
int WaitForLock(void*, int tries) {
  int ms = std::min(1 << std::min(tries, 7), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 1;
}

}  // namespace

commerr::Result<sqlite3*> Open(const std::string& path) {
  auto conn = sqlitedb::OpenPlain(path, SQLITE_OPEN_NOMUTEX);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  // The handler comes first: switching a new file to write-ahead mode takes
  // a lock that a second process opening the same folder may hold.
  sqlite3_busy_handler(*conn, WaitForLock, nullptr);
  if (commerr::Error err =
          sqlitedb::ExecOnce(*conn, "PRAGMA journal_mode = WAL;")) {
    sqlite3_close_v2(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  return conn;
}

commerr::Error Close(sqlite3* conn) {
  if (conn == nullptr) return {};
  if (sqlite3_close(conn) != SQLITE_OK) {
    commerr::Error err = sqlitedb::LastError(conn);
    // Statements still open: let SQLite finish the close when they go.
    sqlite3_close_v2(conn);
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::mdir::sql
