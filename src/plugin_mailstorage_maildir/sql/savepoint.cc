#include "plugin_mailstorage_maildir/sql/savepoint.h"

#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::mdir::sql {

commerr::Error Savepoint::Begin(sqlite3* conn, Lock lock, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (*outer && lock == Lock::kWrite) {
    return sqlitedb::ExecOnce(conn, "BEGIN IMMEDIATE");
  }
  return sqlitedb::ExecOnce(conn, "SAVEPOINT vorn_sp");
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

}  // namespace vorn::mdir::sql
