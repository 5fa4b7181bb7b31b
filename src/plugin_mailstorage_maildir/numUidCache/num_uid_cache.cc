/*
 * Keeps the table `num_uid_map`, which numbers the messages by ascending UID, together with a
 * single row in `num_uid_status_cache` that tells which message count and next UID the map was
 * built for. A caller checks its current pair against that row, then either uses the map or
 * rebuilds it. Both writers change the map first and the status row last, inside one savepoint, so
 * neither is ever stored without the other.
 */
#include "plugin_mailstorage_maildir/numUidCache/num_uid_cache.h"

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::numUidCache {
namespace {

using commerr::Error;

Error dropNumUidMap(const context::Context&, sqlite3* conn) {
  return sql::InSavepoint(
      conn, [&] { return sql::Exec(conn, "delete from num_uid_map"); });
}

// UIDs 2, 3 and 7 become the rows (1, 2), (2, 3) and (3, 7). The map must be empty before this, or
// the old rows would remain beside the new.
Error fillNumUidMap(const context::Context&, sqlite3* conn) {
  return sql::InSavepoint(conn, [&] {
    return sql::Exec(conn,
                     "insert into num_uid_map(num, uid) select row_number() "
                     "over (order by uid) as num,uid from info");
  });
}

Error updateNumUidStatusCache(const context::Context&, uint64_t msg_count,
                              uint64_t uid_next, sqlite3* conn) {
  return sql::InSavepoint(conn, [&]() -> Error {
    // Deleting first keeps the table at one row; an older pair left behind could make a stale map
    // look valid.
    if (Error err = sql::Exec(conn, "delete from num_uid_status_cache")) {
      return err;
    }
    return sql::Exec(conn,
                     "insert into num_uid_status_cache(msg_count, uid_next) "
                     "values(?, ?)",
                     static_cast<int64_t>(msg_count),
                     static_cast<int64_t>(uid_next));
  });
}

}  // namespace

commerr::Result<bool> IsNumUidMapCacheValid(const context::Context&,
                                            uint64_t msg_count,
                                            uint64_t uid_next, sqlite3* conn) {
  // With (3, 4) stored, the pair (4, 5) after an append finds no row, so the map is stale. An
  // empty status table also means stale.
  auto rows = sql::QueryInt(conn,
                            "select count() from num_uid_status_cache "
                            "where msg_count = ? and uid_next = ?",
                            static_cast<int64_t>(msg_count),
                            static_cast<int64_t>(uid_next));
  if (!rows) return commerr::Fail(commerr::Trace(rows.error()));
  return *rows > 0;
}

Error RebuildNumUidCache(const context::Context& ctx, uint64_t msg_count,
                         uint64_t uid_next, sqlite3* conn) {
  // The helpers' savepoints nest in this one: an error in the last step also undoes the delete and
  // the refill.
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    if (Error err = dropNumUidMap(ctx, conn)) return err;
    if (Error err = fillNumUidMap(ctx, conn)) return err;
    return updateNumUidStatusCache(ctx, msg_count, uid_next, conn);
  });
  return err ? commerr::Trace(err) : Error();
}

// `msg_count` already includes the new message. With three messages and the pair (3, 5), appending
// UID 5 adds the row (4, 5) and stores the pair (4, 6).
Error AppendToNumUidMap(const context::Context& ctx, uint64_t msg_count,
                        uint64_t uid, sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    if (Error err = sql::Exec(
            conn, "insert into num_uid_map(num, uid) values(?, ?)",
            static_cast<int64_t>(msg_count), static_cast<int64_t>(uid))) {
      return err;
    }
    return updateNumUidStatusCache(ctx, msg_count, uid + 1, conn);
  });
  return err ? commerr::Trace(err) : Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::numUidCache
