// The settings database file: opening, schema, the kept statements, the
// transaction of one operation and the daily compaction check.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_settingsdb_sqlite {

using commerr::Error;
using commerr::Result;
using sqlitedb::ErrNoRows;
using sqlitedb::Exec;
using sqlitedb::ExecOnce;
using sqlitedb::LastError;
using sqlitedb::Prepare;
using sqlitedb::Run;
using sqlitedb::Statement;

using context::Context;

inline constexpr char kDbFileName[] = "settingsdb.sqlite3";
// How long a statement waits for another handle's lock (an administrator's
// sqlite3 shell, a backup) before failing.
inline constexpr int kBusyTimeoutMs = 5000;
// The compaction falls due when the stored time is more than this old.
inline constexpr int64_t kVacuumEverySeconds = 86400;

// Every operation on a store that is not open fails with this.
extern const Error ErrDatabaseClosed;  // "database is closed"

// The current time in Unix seconds.
using UnixClock = std::function<int64_t()>;
int64_t UnixNow();

// The path of the database file in `dir`: the two joined by "/" and cleaned
// of doubled separators and of "." and ".." elements; an empty directory
// gives the bare file name.
std::string settingsDbPath(std::string_view dir);

// The kept statements of one value kind; the value is always the last
// parameter.
struct KindStatements {
  Statement insert;   // name_id, seq, value
  Statement exclude;  // key, value
};

// Every statement the store runs, prepared once at opening.
struct Statements {
  Statement begin, begin_immediate, commit, rollback;
  Statement vacuum, vacuum_time, set_vacuum_time;
  Statement get_param_id, insert_name, max_seq, del_param;
  Statement insert_bool;
  Statement read_rows;  // every column of a key's values, in position order
  KindStatements str, integer, flt;
};

// The open database: one connection and its statements. Not safe for
// concurrent use: the owner serialises every use.
class Db {
 public:
  Db(sqlite3* conn, UnixClock now) : conn_(conn), now_(std::move(now)) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Finalizes the statements and closes the connection.
  Error Close();

  sqlite3* conn() const { return conn_; }
  int64_t Now() const { return now_(); }

  Statements stmts;

 private:
  sqlite3* conn_;
  UnixClock now_;
};

// Opens (creating when missing) the database file in `dir`, refuses one
// that InspectDb finds damaged or another program's, makes the schema,
// prepares the statements and runs the compaction check.
Result<std::unique_ptr<Db>> getSettingsDbDB(const Context& ctx,
                                            std::string_view dir,
                                            UnixClock now = UnixNow);

// The compaction check: compacts the file and stores the time when the
// last compaction is more than a day old. Runs at opening and from the
// store's timer, never inside an operation of a caller.
Error settingsDbVacuum(const Context& ctx, Db& db);

enum class TxnMode { kRead, kWrite };

// The one transaction of a public operation; a write transaction takes the
// write lock at once. A transaction that is not committed is rolled back
// when it goes away.
class Txn {
 public:
  static Result<Txn> Begin(const Context& ctx, Db* db, TxnMode mode);

  Txn(Txn&& other) noexcept
      : ctx_(other.ctx_), db_(std::exchange(other.db_, nullptr)) {}
  Txn& operator=(Txn&&) = delete;
  ~Txn();

  Error Commit();

 private:
  Txn(const Context& ctx, Db* db) : ctx_(ctx), db_(db) {}

  Context ctx_;
  Db* db_;  // null once ended
};

}  // namespace vorn::plugin_settingsdb_sqlite
