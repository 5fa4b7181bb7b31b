#include "plugin_mailstorage_maildir/uids/uids.h"

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::uids {

commerr::Result<uint64_t> UidNext(const context::Context&, sqlite3* conn) {
  // SQLite keeps the highest UID of the autoincrement key here.
  auto seq =
      sql::QueryInt(conn, "select seq from sqlite_sequence where name='info'");
  if (!seq) return commerr::Fail(commerr::Trace(seq.error()));
  return static_cast<uint64_t>(*seq) + 1;
}

}  // namespace vorn::plugin_mailstorage_maildir::uids
