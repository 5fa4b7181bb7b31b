/*
 * Answers the folder's figures with single statements over the index, each failure passed on with
 * a trace added. RecountUsage writes the usage row that MboxUsage reads back, and the version
 * stored in that row decides whether it still counts.
 */
#include "plugin_mailstorage_maildir/sql/system.h"

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::sql {

commerr::Result<uint64_t> UidValidity(const context::Context&, sqlite3* conn) {
  auto value = QueryInt(conn, "select uidvalidity from system limit 1");
  if (!value) return commerr::Fail(commerr::Trace(value.error()));
  return static_cast<uint64_t>(*value);
}

// The kept row answers while it is of the rows' version; otherwise the
// rows are summed.
commerr::Result<int64_t> MboxUsage(const context::Context&, sqlite3* conn) {
  // With the kept row and info_version both at 7, its bytes are the answer. At 8 the join gives no
  // row, hence NULL, and coalesce goes on to the sum.
  auto value = QueryInt(
      conn,
      "select coalesce((select u.bytes from info_usage u, info_version v "
      "where u.version = v.version limit 1), "
      "(select coalesce(sum(size), 0) from info))");
  if (!value) return commerr::Fail(commerr::Trace(value.error()));
  return *value;
}

commerr::Error RecountUsage(const context::Context&, sqlite3* conn) {
  // One savepoint holds both statements, so a failed insert brings the deleted row back.
  commerr::Error err = InSavepoint(conn, [&]() -> commerr::Error {
    if (commerr::Error err = Exec(conn, "delete from info_usage")) return err;
    return Exec(conn,
                "insert into info_usage(bytes, messages, version) "
                "select coalesce(sum(size), 0), count(*), "
                "(select version from info_version limit 1) from info");
  });
  return err ? commerr::Trace(err) : commerr::Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
