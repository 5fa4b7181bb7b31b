/*
 * Reads the stored compaction time, runs SQLite's VACUUM if the interval has passed, then stores
 * the new time. The read and the store each have a savepoint of their own, with the VACUUM between
 * them and outside both. A caller must therefore have no transaction open on the connection.
 */
#include "plugin_mailstorage_maildir/sql/vacuum.h"

#include <ctime>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::sql {

commerr::Error InfoVacuum(const context::Context& ctx, sqlite3* conn) {
  return InfoVacuumAt(ctx, std::time(nullptr), conn);
}

commerr::Error InfoVacuumAt(const context::Context& ctx, int64_t now,
                            sqlite3* conn) {
  auto last = lastVacuumTime(ctx, conn);
  if (!last) return commerr::Trace(last.error());
  // With a stored time of 100000 this returns up to and including 143200 and compacts from 143201
  // on. A stored 0 lets any present-day time through.
  if (*last + kVacuumInterval >= now) return {};
  // VACUUM cannot run inside a transaction.
  if (commerr::Error err = sqlitedb::ExecOnce(conn, "vacuum")) {
    return commerr::Trace(err);
  }
  // Stored only after the VACUUM succeeded, so a failed one is tried again at the next call.
  if (commerr::Error err = setVacuumTime(ctx, now, conn)) {
    return commerr::Trace(err);
  }
  return {};
}

commerr::Result<int64_t> lastVacuumTime(const context::Context&,
                                        sqlite3* conn) {
  int64_t last = 0;
  // kRead keeps this frequent check from taking the write lock.
  commerr::Error err = InSavepoint(
      conn,
      [&]() -> commerr::Error {
        auto value = QueryInt(conn, "select vacuum_time from system limit 1");
        if (!value) return value.error();
        last = *value;
        return {};
      },
      Lock::kRead);
  if (err) return commerr::Fail(commerr::Trace(err));
  return last;
}

commerr::Error setVacuumTime(const context::Context&, int64_t now,
                             sqlite3* conn) {
  commerr::Error err = InSavepoint(conn, [&] {
    return Exec(conn, "update system set vacuum_time = ?", now);
  });
  return err ? commerr::Trace(err) : commerr::Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
