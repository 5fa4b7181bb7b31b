// The sequence-number map of a folder: each message's position in ascending
// UID order, with the (message count, UIDNEXT) pair it was built for. Any
// change of the folder's messages changes that pair, so the map is valid
// exactly while the pair is current, and is rebuilt whole otherwise.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::numUidCache {

// Whether the map was built for exactly this pair.
commerr::Result<bool> IsNumUidMapCacheValid(const context::Context& ctx,
                                            uint64_t msg_count,
                                            uint64_t uid_next, sqlite3* conn);

// Rebuilds the map from the folder's messages and records the pair, as one
// transaction: two connections rebuilding at once run one after the other.
// The pair is the one the caller measured before; should the messages have
// changed since, the next check fails and rebuilds again.
commerr::Error RebuildNumUidCache(const context::Context& ctx,
                                  uint64_t msg_count, uint64_t uid_next,
                                  sqlite3* conn);

// Keeps a valid map valid through the append of one message: `uid`, above
// every other, becomes number `msg_count`, and the pair becomes
// (`msg_count`, `uid` + 1). Runs in the caller's transaction, which added
// the message and found the map valid for the pair before.
commerr::Error AppendToNumUidMap(const context::Context& ctx,
                                 uint64_t msg_count, uint64_t uid,
                                 sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::numUidCache
