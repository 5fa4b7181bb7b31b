#include "plugin_mailstorage_maildir/sql/conn.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/kept_stmt.h"
#include "lib/sqlitedb/open.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_mailstorage_maildir::sql {
namespace {

// Busy handler: 1 ms after the first refusal, doubling up to 100 ms, and
// never giving up.
int WaitForLock(void*, int tries) {
  int ms = std::min(1 << std::min(tries, 7), 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 1;
}

// Switching to write-ahead mode can meet a lock that SQLite refuses at
// once, without asking the busy handler: while another connection opens
// the same database or, as the last one, closes it. The switch is tried
// again for about half a minute, as the handler would wait.
commerr::Error SetWriteAhead(sqlite3* conn) {
  constexpr int kTries = 300;
  for (int tries = 1;; ++tries) {
    commerr::Error err = sqlitedb::ExecOnce(conn, "PRAGMA journal_mode = WAL;");
    if (!err || (sqlite3_errcode(conn) & 0xff) != SQLITE_BUSY ||
        tries == kTries) {
      return err;
    }
    WaitForLock(nullptr, tries);
  }
}

}  // namespace

commerr::Result<sqlite3*> Open(const std::string& path, bool create) {
  auto conn = create ? sqlitedb::OpenPlain(path, SQLITE_OPEN_NOMUTEX)
                     : sqlitedb::OpenExisting(path, SQLITE_OPEN_NOMUTEX);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  // The handler comes first: switching a new file to write-ahead mode takes
  // a lock that a second process opening the same folder may hold.
  sqlite3_busy_handler(*conn, WaitForLock, nullptr);
  if (commerr::Error err = SetWriteAhead(*conn)) {
    sqlite3_close_v2(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  // A page cache of its own for each of up to thousands of connections
  // (each busy session holds one per open folder): SQLite's default of
  // about 2 MB each would let the process grow by gigabytes. The kept
  // index in memory answers most reads, and another connection's commit
  // empties the cache anyway.
  if (commerr::Error err =
          sqlitedb::ExecOnce(*conn, "PRAGMA cache_size = -256;")) {
    sqlite3_close_v2(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  return conn;
}

void WaitWhenBusy(sqlite3* conn, bool wait) {
  sqlite3_busy_handler(conn, wait ? WaitForLock : nullptr, nullptr);
}

commerr::Error Close(sqlite3* conn) {
  if (conn == nullptr) return {};
  sqlitedb::DropKept(conn);
  if (sqlite3_close(conn) != SQLITE_OK) {
    commerr::Error err = sqlitedb::LastError(conn);
    // Statements still open: let SQLite finish the close when they go.
    sqlite3_close_v2(conn);
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
