#include "plugin_mailstorage_maildir/sql/savepoint.h"

#include <algorithm>
#include <string_view>

#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::sql {

const commerr::Error ErrInTransaction =
    commerr::New("a flushed commit asked for inside a transaction");

// SQLite refuses to change the setting inside a transaction.
commerr::Result<int64_t> FlushCommits(sqlite3* conn) {
  if (sqlite3_get_autocommit(conn) == 0) {
    return commerr::Fail(commerr::Trace(ErrInTransaction));
  }
  auto level = QueryInt(conn, "PRAGMA synchronous");
  if (!level) return level;
  if (commerr::Error err = Exec(conn, "PRAGMA synchronous = FULL")) {
    return commerr::Fail(err);
  }
  return level;
}

void RestoreCommits(sqlite3* conn, int64_t level) {
  static constexpr std::string_view kLevels[] = {
      "PRAGMA synchronous = OFF", "PRAGMA synchronous = NORMAL",
      "PRAGMA synchronous = FULL", "PRAGMA synchronous = EXTRA"};
  // Only a transaction left open could refuse, and then the failure that
  // left it open is the one to answer.
  (void)Exec(conn, kLevels[std::clamp<int64_t>(level, 0, 3)]);
}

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
