// Running one statement of the folder databases with bound arguments.
#pragma once

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_mailstorage_maildir::sql {

// Statements run through these are kept with the connection (see
// sqlitedb::Kept), so `sql` is a fixed text, never one built from values.

// Runs `sql` with `args` bound and calls `read` with the run for every row
// until it returns false.
template <typename Read, typename... Args>
commerr::Error QueryRows(sqlite3* conn, std::string_view sql, Read&& read,
                         const Args&... args) {
  auto stmt = sqlitedb::Kept(conn, sql);
  if (!stmt) return stmt.error();
  sqlitedb::Run run(*stmt);
  if (commerr::Error err = run.Bind(args...)) return err;
  for (;;) {
    auto row = run.Step();
    if (!row) return row.error();
    if (!*row || !read(run)) return {};
  }
}

// Runs a query for its first row: true after `read` has seen it, false when
// there is none.
template <typename Read, typename... Args>
commerr::Result<bool> QueryRow(sqlite3* conn, std::string_view sql, Read&& read,
                               const Args&... args) {
  bool found = false;
  commerr::Error err = QueryRows(
      conn, sql,
      [&](const sqlitedb::Run& run) {
        found = true;
        read(run);
        return false;
      },
      args...);
  if (err) return commerr::Fail(err);
  return found;
}

// The integer in the first column of the first row; 0 when the query gives
// no row or NULL.
template <typename... Args>
commerr::Result<int64_t> QueryInt(sqlite3* conn, std::string_view sql,
                                  const Args&... args) {
  int64_t value = 0;
  auto found = QueryRow(
      conn, sql,
      [&](const sqlitedb::Run& run) { value = run.Int(0).value_or(0); },
      args...);
  if (!found) return commerr::Fail(found.error());
  return value;
}

// Runs a statement to its end with `args` bound.
template <typename... Args>
commerr::Error Exec(sqlite3* conn, std::string_view sql, const Args&... args) {
  auto stmt = sqlitedb::Kept(conn, sql);
  if (!stmt) return stmt.error();
  return sqlitedb::Exec(*stmt, args...);
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
