/*
 * Runs callbacks inside SQLite transactions on one of two connections, each guarded by its own
 * mutex. A read goes to the reader when there is one; all other work passes through Hold on the
 * main connection. RunTransaction brackets the callback with begin and commit or rollback and
 * takes no lock itself. Close nulls both pointers, and that is how later calls notice it.
 */
#include "plugin_smtpqueue_sqlitefiles/tools/queue_db.h"

#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

const Error ErrDatabaseClosed = commerr::New("database is closed");

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QueueDB::~QueueDB() {
  if (reader_ != nullptr) sqlite3_close_v2(reader_);
  if (conn_ != nullptr) sqlite3_close_v2(conn_);
}

Error QueueDB::Close() {
  {
    // The reader goes first: the last connection to close folds the
    // journal back into the database and removes it.
    std::lock_guard lock(readMu_);
    if (reader_ != nullptr) sqlite3_close_v2(reader_);
    reader_ = nullptr;
  }
  std::lock_guard lock(mu_);
  if (conn_ == nullptr) return {};
  sqlite3* conn = conn_;
  conn_ = nullptr;
  // With statements still unfinalized, sqlite3_close refuses and leaves the connection open, so
  // its error can still be read below.
  if (sqlite3_close(conn) != SQLITE_OK) {
    Error err = sqlitedb::LastError(conn);
    // Let SQLite release the connection once nothing uses it.
    sqlite3_close_v2(conn);
    return commerr::Trace(err);
  }
  return {};
}

Error QueueDB::Hold(const std::function<Error(sqlite3*)>& body) {
  std::lock_guard lock(mu_);
  if (conn_ == nullptr) return commerr::Trace(ErrDatabaseClosed);
  return body(conn_);
}

Error QueueDB::Transaction(const context::Context& ctx, TxnMode mode,
                           const std::function<Error(sqlite3*)>& body) {
  if (mode == TxnMode::kRead) {
    std::lock_guard lock(readMu_);
    // A closed reader is null too, so a read after Close falls through to Hold and fails there.
    if (reader_ != nullptr) return RunTransaction(ctx, reader_, mode, body);
  }
  return Hold(
      [&](sqlite3* conn) { return RunTransaction(ctx, conn, mode, body); });
}

Error RunTransaction(const context::Context& ctx, sqlite3* conn, TxnMode mode,
                     const std::function<Error(sqlite3*)>& body) {
  const char* begin = mode == TxnMode::kWrite ? "begin immediate" : "begin";
  if (Error err = sqlitedb::ExecOnce(conn, begin)) return commerr::Trace(err);
  Error err = body(conn);
  if (!err) {
    err = sqlitedb::ExecOnce(conn, "commit");
    if (err) err = commerr::Trace(err);
  }
  // A failed statement may already have ended the transaction.
  if (err && !sqlite3_get_autocommit(conn)) {
    // The rollback's own failure is only journaled, so the caller gets the error that caused it.
    if (Error rb = sqlitedb::ExecOnce(conn, "rollback")) {
      journal::Debug(ctx, commerr::Trace(rb));
    }
  }
  return err;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
