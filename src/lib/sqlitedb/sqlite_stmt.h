// A thin layer over SQLite's C interface: prepared statements kept for the
// life of a connection, one run of a statement at a time, and the
// connection's own error texts.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/sqlitedb/kept_stmt.h"

namespace vorn::sqlitedb {

using commerr::Error;
using commerr::Result;

// A single-row query that found no row.
extern const Error ErrNoRows;  // "no rows in result set"

// The connection's latest error, with SQLite's own text. A file that could
// not be opened or read carries the system's error number too
// (commerr::Errno), so that callers can tell a want of descriptors.
Error LastError(sqlite3* conn);

// A prepared statement, finalized when it goes away.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares `sql`, marked as a statement that is kept and run many times.
Result<Statement> Prepare(sqlite3* conn, std::string_view sql);

// Prepares, runs to the end and finalizes `sql` (schema, pragmas).
Error ExecOnce(sqlite3* conn, std::string_view sql);

// One run of a kept statement. Texts are bound without copying, so they must
// outlive the run; the statement is reset and its bindings cleared when the
// run ends, ready for the next one.
class Run {
 public:
  explicit Run(const Statement& stmt) : stmt_(stmt.get()) {}
  explicit Run(const KeptStatement& stmt) : stmt_(stmt.get()) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run();

  // Binds the arguments to positions 1, 2, ...
  template <typename... Args>
  Error Bind(const Args&... args) {
    int pos = 0;
    Error err;
    ((err = err ? err : BindAt(++pos, args)), ...);
    return err;
  }

  // True with a row to read, false at the end.
  Result<bool> Step();
  // Steps to the end, skipping any rows.
  Error Exec();

  // Column readers: nullopt when the column is NULL or of another kind.
  std::optional<std::string> Text(int col) const;
  std::optional<int64_t> Int(int col) const;
  std::optional<double> Real(int col) const;

 private:
  Error BindAt(int pos, int64_t value);
  Error BindAt(int pos, double value);
  Error BindAt(int pos, std::string_view value);
  Error Check(int rc);

  sqlite3_stmt* stmt_;
};

// Runs `stmt` once with the arguments bound, skipping any rows.
template <typename Stmt, typename... Args>
Error Exec(const Stmt& stmt, const Args&... args) {
  Run run(stmt);
  if (Error err = run.Bind(args...)) return err;
  return run.Exec();
}

}  // namespace vorn::sqlitedb
