#include "plugin_settingsdb_sqlite/sqlite_backend.h"

#include <chrono>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/open.h"
#include "plugin_settingsdb_sqlite/db_content.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

using commerr::Fail;
using commerr::Trace;

// Connection settings, run as statements right after opening. The
// write-ahead journal with synchronous NORMAL survives a power loss intact.
constexpr std::string_view kPragmas[] = {
    "pragma journal_mode(WAL)",
    "pragma foreign_keys(1)",
    "pragma synchronous(NORMAL)",
};

constexpr std::string_view kCreateSystem =
    "\ncreate table if not exists system (\nvacuum_time integer default "
    "(strftime('%s', 'now'))\n)\n";
constexpr std::string_view kCreateNames =
    "\ncreate table if not exists names(\n  id integer primary key,\n  name "
    "text not null\n)\n";
constexpr std::string_view kCreateNamesIndex =
    "\ncreate unique index if not exists idx_names_name\non names(name);\n";
constexpr std::string_view kCreateParamValues =
    "\ncreate table if not exists param_values(\n  id integer primary key,\n"
    "  name_id integer,\n  seq integer not null,\n  int_value integer,\n"
    "  float_value real,\n  str_value text,\n\tbool_value integer,\n"
    "  constraint fk_names\n\t\tforeign key (name_id)\n\t\treferences "
    "names(id)\n\t\ton delete CASCADE\n)\n";
// Reads look a key's values up by name_id in seq order; without this index
// every read scans every value of every key.
constexpr std::string_view kCreateParamValuesIndex =
    "\ncreate index if not exists idx_param_values_name_id_seq\non "
    "param_values(name_id, seq);\n";
// Containment tests and exclusions look one value of a key up; without this
// index they read every value of the key.
constexpr std::string_view kCreateParamValuesStrIndex =
    "\ncreate index if not exists idx_param_values_name_id_str_value\non "
    "param_values(name_id, str_value);\n";

constexpr std::string_view kReadRows =
    "\nSELECT param_values.int_value, param_values.float_value,\n"
    "  param_values.str_value, param_values.bool_value FROM names\n"
    "  JOIN param_values ON param_values.name_id = names.id\n"
    "  WHERE names.name = $1\n  ORDER BY param_values.seq";

Result<int64_t> CountSystemRows(sqlite3* conn) {
  auto stmt = Prepare(conn, "select count(*) from system");
  if (!stmt) return Fail(stmt.error());
  Run run(*stmt);
  auto row = run.Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows);
  return run.Int(0).value_or(0);
}

Error MakeSchema(sqlite3* conn) {
  if (Error err = ExecOnce(conn, kCreateSystem)) return Trace(err);
  auto count = CountSystemRows(conn);
  if (!count) return Trace(count.error());
  if (*count == 0) {
    if (Error err = ExecOnce(conn, "insert into system default values")) {
      return Trace(err);
    }
  }
  for (std::string_view sql :
       {kCreateNames, kCreateNamesIndex, kCreateParamValues,
        kCreateParamValuesIndex, kCreateParamValuesStrIndex}) {
    if (Error err = ExecOnce(conn, sql)) return Trace(err);
  }
  return {};
}

Error PrepareAll(sqlite3* conn, Statements& s) {
  const std::pair<Statement*, std::string_view> all[] = {
      {&s.begin, "begin"},
      {&s.begin_immediate, "begin immediate"},
      {&s.commit, "commit"},
      {&s.rollback, "rollback"},
      {&s.vacuum, "vacuum"},
      {&s.vacuum_time, kVacuumTimeQuery},
      {&s.set_vacuum_time, "update system set vacuum_time = ?"},
      {&s.get_param_id, "select id from names where name = $1"},
      {&s.insert_name, "insert into names(name) values(?)"},
      {&s.max_seq, "SELECT max(seq) FROM param_values WHERE name_id = $1"},
      {&s.del_param, "delete from names where name = ?"},
      {&s.insert_bool,
       "insert into param_values(name_id, seq, bool_value) values(?, ?, ?)"},
      {&s.read_rows, kReadRows},
      {&s.str.insert,
       "insert into param_values(name_id, seq, str_value) values(?, ?, ?)"},
      {&s.str.exclude,
       "delete from param_values where name_id in (select id from names "
       "where name = ?) and str_value = ?"},
      {&s.integer.insert,
       "insert into param_values(name_id, seq, int_value) values(?, ?, ?)"},
      {&s.integer.exclude,
       "delete from param_values where name_id in (select id from names "
       "where name = ?) and int_value = ?"},
      {&s.flt.insert,
       "insert into param_values(name_id, seq, float_value) values(?, ?, ?)"},
      {&s.flt.exclude,
       "delete from param_values where name_id in (select id from names "
       "where name = ?) and float_value = ?"},
  };
  for (const auto& [stmt, sql] : all) {
    auto prepared = Prepare(conn, sql);
    if (!prepared) return Trace(prepared.error());
    *stmt = std::move(*prepared);
  }
  return {};
}

// Ends the open transaction, if any: a statement that failed may already
// have ended it, which is no failure.
void Rollback(const Context& ctx, Db& db) {
  if (sqlite3_get_autocommit(db.conn())) return;
  if (Error err = Exec(db.stmts.rollback)) journal::Debug(ctx, Trace(err));
}

// Whether the last compaction is more than a day old; runs in the open
// transaction.
Result<bool> CompactionDue(Db& db) {
  Run run(db.stmts.vacuum_time);
  auto last = StoredVacuumTime(run);
  if (!last) return Fail(Trace(last.error()));
  // Exactly one day after the stored time is not yet due.
  return *last < db.Now() - kVacuumEverySeconds;
}

// Compacts the file (outside any transaction) and stores the time.
Error Compact(const Context& ctx, Db& db) {
  if (Error err = Exec(db.stmts.vacuum)) return Trace(err);
  if (Error err = Exec(db.stmts.begin_immediate)) return Trace(err);
  Error err = Exec(db.stmts.set_vacuum_time, db.Now());
  if (!err) err = Exec(db.stmts.commit);
  if (err) {
    Rollback(ctx, db);
    return Trace(err);
  }
  return {};
}

}  // namespace

const Error ErrDatabaseClosed = commerr::New("database is closed");

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string settingsDbPath(std::string_view dir) {
  return helpers::CleanPath(dir.empty() ? std::string(kDbFileName)
                                        : std::string(dir) + "/" + kDbFileName);
}

Db::~Db() {
  stmts = Statements();
  sqlite3_close_v2(conn_);
}

Error Db::Close() {
  stmts = Statements();
  Error err;
  if (sqlite3_close(conn_) != SQLITE_OK) {
    err = LastError(conn_);
    // Let SQLite release the connection once nothing uses it.
    sqlite3_close_v2(conn_);
  }
  conn_ = nullptr;
  return err;
}

Result<std::unique_ptr<Db>> getSettingsDbDB(const Context& ctx,
                                            std::string_view dir,
                                            UnixClock now) {
  std::string path = settingsDbPath(dir);
  // The owner serialises all use of the one connection, so SQLite's own
  // per-connection mutex is not needed.
  auto opened = sqlitedb::OpenPlain(path, SQLITE_OPEN_NOMUTEX);
  if (!opened) return Fail(Trace(opened.error()));
  sqlite3* conn = *opened;
  auto db = std::make_unique<Db>(conn, std::move(now));
  // First, so that the pragmas and the schema also wait for other handles.
  if (sqlite3_busy_timeout(conn, kBusyTimeoutMs) != SQLITE_OK) {
    return Fail(Trace(LastError(conn)));
  }
  // Before anything writes: a damaged file, or another program's database,
  // is never taken for the server's settings.
  auto check = InspectDb(conn);
  if (!check) return Fail(Trace(check.error()));
  if (Error err = DbContentError(path, *check)) return Fail(Trace(err));
  for (std::string_view pragma : kPragmas) {
    if (Error err = ExecOnce(conn, pragma)) return Fail(Trace(err));
  }
  if (Error err = MakeSchema(conn)) return Fail(Trace(err));
  if (Error err = PrepareAll(conn, db->stmts)) return Fail(Trace(err));
  if (Error err = settingsDbVacuum(ctx, *db)) return Fail(Trace(err));
  return db;
}

Error settingsDbVacuum(const Context& ctx, Db& db) {
  auto txn = Txn::Begin(ctx, &db, TxnMode::kRead);
  if (!txn) return Trace(txn.error());
  auto due = CompactionDue(db);
  if (!due) return Trace(due.error());
  // VACUUM cannot run inside a transaction.
  if (Error err = txn->Commit()) return Trace(err);
  if (*due) {
    if (Error err = Compact(ctx, db)) return Trace(err);
  }
  return {};
}

Result<Txn> Txn::Begin(const Context& ctx, Db* db, TxnMode mode) {
  if (db == nullptr) return Fail(Trace(ErrDatabaseClosed));
  const Statement& begin =
      mode == TxnMode::kWrite ? db->stmts.begin_immediate : db->stmts.begin;
  if (Error err = Exec(begin)) return Fail(Trace(err));
  return Txn(ctx, db);
}

Txn::~Txn() {
  if (db_ != nullptr) Rollback(ctx_, *db_);
}

Error Txn::Commit() {
  Db* db = std::exchange(db_, nullptr);
  if (Error err = Exec(db->stmts.commit)) {
    Rollback(ctx_, *db);
    return Trace(err);
  }
  return {};
}

}  // namespace vorn::plugin_settingsdb_sqlite
