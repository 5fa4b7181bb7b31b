#include "plugin_mailstorage_maildir/sql/savepoint.h"

#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::sql {

commerr::Error Savepoint::Begin(sqlite3* conn, Lock lock, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (*outer && lock == Lock::kWrite) {
    return Exec(conn, "BEGIN IMMEDIATE");
  }
  return Exec(conn, "SAVEPOINT vorn_sp");
}

commerr::Result<bool> Savepoint::BeginIfFree(sqlite3* conn, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (!*outer) {
    // A transaction that only reads would wait for the lock at its first
    // write; one that writes holds it already.
    if (sqlite3_txn_state(conn, "main") != SQLITE_TXN_WRITE) return false;
    if (commerr::Error err = Exec(conn, "SAVEPOINT vorn_sp")) {
      return commerr::Fail(err);
    }
    return true;
  }
  WaitWhenBusy(conn, false);
  commerr::Error err = Exec(conn, "BEGIN IMMEDIATE");
  const bool busy = err && (sqlite3_errcode(conn) & 0xff) == SQLITE_BUSY;
  WaitWhenBusy(conn, true);
  if (busy) return false;
  if (err) return commerr::Fail(err);
  return true;
}

commerr::Error Savepoint::End(sqlite3* conn, bool outer, commerr::Error err) {
  if (!err) {
    err = Exec(conn, outer ? "COMMIT" : "RELEASE vorn_sp");
    if (!err) return {};
  }
  if (sqlite3_get_autocommit(conn) != 0) return err;  // already rolled back
  if (outer) {
    Exec(conn, "ROLLBACK");
  } else {
    Exec(conn, "ROLLBACK TO vorn_sp");
    Exec(conn, "RELEASE vorn_sp");
  }
  return err;
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
