/*
 * Carries SQL from text to result: a prepared Statement owns the SQLite handle, and a Run borrows
 * it to bind arguments, step and read columns. A failure on the way is turned into an Error from
 * the connection's latest error state, so it has to be read before another call on that connection
 * replaces it. Run's destructor resets the statement, which must therefore still be alive when the
 * run ends.
 */
#include "lib/sqlitedb/sqlite_stmt.h"

#include <errno.h>

#include <utility>

namespace vorn::sqlitedb {

const Error ErrNoRows = commerr::New("no rows in result set");

Error LastError(sqlite3* conn) {
  // sqlite3_open gives a null handle when it cannot allocate the connection, so there is no error
  // text to ask for.
  if (!conn) return commerr::New("out of memory");
  // The mask reduces an extended code to its primary one: a read failure, 266, becomes 10,
  // SQLITE_IOERR.
  const int code = sqlite3_errcode(conn) & 0xff;
  const int errnum = sqlite3_system_errno(conn);
  if ((code == SQLITE_CANTOPEN || code == SQLITE_IOERR) && errnum != 0) {
    return commerr::Wrap(sqlite3_errmsg(conn),
                         commerr::FromErrno("sqlite", errnum));
  }
  // A database that cannot grow: callers tell a full disk by its errno.
  if (code == SQLITE_FULL) {
    return commerr::Wrap(sqlite3_errmsg(conn),
                         commerr::FromErrno("sqlite", ENOSPC));
  }
  return commerr::New(sqlite3_errmsg(conn));
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing null does nothing, so an empty or moved-from Statement can be assigned to and
    // destroyed.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<Statement> Prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return commerr::Fail(LastError(conn));
  return Statement(stmt);
}

Error ExecOnce(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    return LastError(conn);
  }
  // Owns the handle from here on; the temporary Run below is destroyed first, so reset comes
  // before finalize.
  Statement stmt(raw);
  return Run(stmt).Exec();
}

Run::~Run() {
  sqlite3_reset(stmt_);
  // Reset alone keeps the bindings, which would leave pointers to the caller's texts in the
  // statement.
  sqlite3_clear_bindings(stmt_);
}

Error Run::Check(int rc) {
  return rc == SQLITE_OK ? Error() : LastError(sqlite3_db_handle(stmt_));
}

Error Run::BindAt(int pos, int64_t value) {
  return Check(sqlite3_bind_int64(stmt_, pos, value));
}

Error Run::BindAt(int pos, double value) {
  return Check(sqlite3_bind_double(stmt_, pos, value));
}

Error Run::BindAt(int pos, std::string_view value) {
  // Keys and values are stored byte for byte, embedded NULs included.
  return Check(sqlite3_bind_text64(stmt_, pos, value.data(), value.size(),
                                   SQLITE_STATIC, SQLITE_UTF8));
}

Result<bool> Run::Step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return commerr::Fail(LastError(sqlite3_db_handle(stmt_)));
  }
}

Error Run::Exec() {
  for (;;) {
    auto row = Step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

std::optional<std::string> Run::Text(int col) const {
  // Read the type first: sqlite3_column_text may convert the value, after which the type is
  // undefined.
  int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
  const auto* bytes =
      reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (bytes == nullptr) return std::string();  // an empty blob
  return std::string(bytes, sqlite3_column_bytes(stmt_, col));
}

std::optional<int64_t> Run::Int(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<double> Run::Real(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  // Integers are accepted as well, so a stored 3 reads as 3.0, while Int refuses a stored 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(stmt_, col);
}

}  // namespace vorn::sqlitedb
