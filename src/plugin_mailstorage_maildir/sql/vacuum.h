// Compaction of a folder index, at most once per 12 hours.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::sql {

// Seconds that must have passed since the last compaction before the next.
inline constexpr int64_t kVacuumInterval = 43200;

// Compacts the index when more than kVacuumInterval seconds have passed
// since the stored time of the last compaction, and stores the current time.
commerr::Error InfoVacuum(const context::Context& ctx, sqlite3* conn);
// InfoVacuum at the Unix time `now`.
commerr::Error InfoVacuumAt(const context::Context& ctx, int64_t now,
                            sqlite3* conn);

// The stored time of the last compaction; 0 when there is none.
commerr::Result<int64_t> lastVacuumTime(const context::Context& ctx,
                                        sqlite3* conn);
// Stores `now` as the time of the last compaction.
commerr::Error setVacuumTime(const context::Context& ctx, int64_t now,
                             sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::sql
