// Connections to the SQLite databases of a maildir folder (its index and the
// mailbox's subscriptions).
#pragma once

#include <sqlite3.h>

#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::sql {

// Opens, creating when missing with owner-only access, the database at
// `path`, in write-ahead journal mode. A connection serves one task at a
// time, so it has no mutex of its own. A statement that finds the database
// locked by another connection waits, with growing pauses and no time limit,
// until the lock is free. Without `create` a missing database fails with
// ENOENT, and nothing is made.
commerr::Result<sqlite3*> Open(const std::string& path, bool create = true);

// Whether a statement of `conn` that finds the database locked waits, as
// Open leaves it, or fails at once with SQLITE_BUSY.
void WaitWhenBusy(sqlite3* conn, bool wait);

// Closes `conn` with its kept statements; closing no connection succeeds.
commerr::Error Close(sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::sql
