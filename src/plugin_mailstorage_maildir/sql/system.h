// Folder-wide figures kept in the folder index.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::sql {

// The folder's UIDVALIDITY; 0 when the index has none.
commerr::Result<uint64_t> UidValidity(const context::Context& ctx,
                                      sqlite3* conn);

// The bytes used by the folder's messages (the sum of the sizes of its
// rows); 0 for an empty folder.
commerr::Result<int64_t> MboxUsage(const context::Context& ctx, sqlite3* conn);

// Sets the kept usage row to what the rows hold now, in one transaction:
// for a repair, which trusts nothing kept, and for an index that has no
// usage row yet.
commerr::Error RecountUsage(const context::Context& ctx, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::sql
