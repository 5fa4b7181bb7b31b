// Statements kept with their connection, found by their text: SQL that a
// long-lived connection runs again and again is parsed once for the
// connection's life instead of at every run.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

class keptSet;

// A kept statement lent for one run. When the loan ends the statement is
// reset, so that it holds no read transaction open, its bindings are
// cleared, and it goes back to its connection's set (or is finalized, when
// the set has no room for it or was dropped meanwhile).
class KeptStatement {
 public:
  KeptStatement(KeptStatement&& other) noexcept;
  KeptStatement& operator=(KeptStatement&&) = delete;
  KeptStatement(const KeptStatement&) = delete;
  KeptStatement& operator=(const KeptStatement&) = delete;
  ~KeptStatement();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend commerr::Result<KeptStatement> Kept(sqlite3*, std::string_view);
  KeptStatement(std::shared_ptr<keptSet> set, sqlite3_stmt** slot,
                sqlite3_stmt* stmt)
      : set_(std::move(set)), slot_(slot), stmt_(stmt) {}

  std::shared_ptr<keptSet> set_;
  // Where the statement waits between loans; null for one not kept.
  sqlite3_stmt** slot_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Lends the kept statement of `conn` for `sql`, preparing it at its first
// use. A text already lent (a query run inside the rows of the same query)
// gets a statement of its own for the loan. A connection keeps at most
// kKeptPerConnection texts; others are prepared for each loan. The
// connection serves one thread at a time, as SQLite's own statements need.
commerr::Result<KeptStatement> Kept(sqlite3* conn, std::string_view sql);

inline constexpr size_t kKeptPerConnection = 64;

// Finalizes the kept statements of `conn`; its closing must follow, since
// SQLite closes no connection that still has statements.
void DropKept(sqlite3* conn);

// Whether `conn` has a statement other than its kept ones waiting for a
// loan: one lent or running, or one that its user holds outside the set.
// A connection that does may not pass to another user.
bool StatementsInUse(sqlite3* conn);

}  // namespace vorn::sqlitedb
