#include "plugin_mailstorage_maildir/sql/savepoint.h"

#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/sql/conn.h"

namespace vorn::plugin_mailstorage_maildir::sql {

commerr::Error Savepoint::Begin(sqlite3* conn, Lock lock, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (*outer && lock == Lock::kWrite) {
    return sqlitedb::ExecOnce(conn, "BEGIN IMMEDIATE");
  }
  return sqlitedb::ExecOnce(conn, "SAVEPOINT vorn_sp");
}

commerr::Result<bool> Savepoint::BeginIfFree(sqlite3* conn, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (!*outer) {
    // A transaction that only reads would wait for the lock at its first
    // write; one that writes holds it already.
    if (sqlite3_txn_state(conn, "main") != SQLITE_TXN_WRITE) return false;
    if (commerr::Error err = sqlitedb::ExecOnce(conn, "SAVEPOINT vorn_sp")) {
      return commerr::Fail(err);
    }
    return true;
  }
  WaitWhenBusy(conn, false);
  commerr::Error err = sqlitedb::ExecOnce(conn, "BEGIN IMMEDIATE");
  const bool busy = err && (sqlite3_errcode(conn) & 0xff) == SQLITE_BUSY;
  WaitWhenBusy(conn, true);
  if (busy) return false;
  if (err) return commerr::Fail(err);
  return true;
}

commerr::Error Savepoint::End(sqlite3* conn, bool outer, commerr::Error err) {
  if (!err) {
    err = sqlitedb::ExecOnce(conn, outer ? "COMMIT" : "RELEASE vorn_sp");
    if (!err) return {};
  }
  if (sqlite3_get_autocommit(conn) != 0) return err;  // already rolled back
  if (outer) {
    sqlitedb::ExecOnce(conn, "ROLLBACK");
  } else {
    sqlitedb::ExecOnce(conn, "ROLLBACK TO vorn_sp");
    sqlitedb::ExecOnce(conn, "RELEASE vorn_sp");
  }
  return err;
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
