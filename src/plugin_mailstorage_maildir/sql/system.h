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

// The bytes used by the folder's messages; 0 for an empty folder.
commerr::Result<int64_t> MboxUsage(const context::Context& ctx, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::sql
