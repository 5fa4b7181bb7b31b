// UIDNEXT of a folder.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::uids {

// The highest UID the folder ever gave, plus 1: expunging never lowers it,
// and it is 1 for a folder that never held a message.
commerr::Result<uint64_t> UidNext(const context::Context& ctx, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::uids
