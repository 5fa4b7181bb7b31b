#include "plugin_mailstorage_maildir/sql/system.h"

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::sql {

commerr::Result<uint64_t> UidValidity(const context::Context&, sqlite3* conn) {
  auto value = QueryInt(conn, "select uidvalidity from system limit 1");
  if (!value) return commerr::Fail(commerr::Trace(value.error()));
  return static_cast<uint64_t>(*value);
}

commerr::Result<int64_t> MboxUsage(const context::Context&, sqlite3* conn) {
  auto value = QueryInt(conn, "select coalesce(sum(size), 0) from info");
  if (!value) return commerr::Fail(commerr::Trace(value.error()));
  return *value;
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
