// The operations behind the queue's console pages: counting, paging,
// searching, retrying and deleting items. Each opens a database handle of
// its own, so it works whether or not the plugin is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {

// Items on one console page.
inline constexpr uint64_t kConsolePageSize = 50;

struct QueueCounts {
  int64_t all = -1;
  int64_t fresh = -1;    // retry count 0
  int64_t waiting = -1;  // retry count above 0
};

// All three counts from one snapshot (the console shows -1 for each when
// this fails).
commerr::Result<QueueCounts> queueStatus(const context::Context& ctx);

// Every waiting item loses one failed attempt and is due at once.
commerr::Error retryAll(const context::Context& ctx);

// The same for one item. Only a count above 0 is lowered: a new item is
// already due and keeps its count of 0. An unknown id succeeds.
commerr::Error retryItem(const context::Context& ctx, const std::string& qid);

// Deletes every item (all) or only the waiting ones, rows first, then their
// spool files. Spool files already gone are skipped; another removal
// failure stops and is returned with the rows already deleted.
commerr::Error clearQueue(const context::Context& ctx, bool all);

// The same for one item; an unknown id succeeds.
commerr::Error clearItem(const context::Context& ctx, const std::string& qid);

// Items by receive time, oldest first.
commerr::Result<std::vector<vorntypes::QueueItem>> getItemsChunk(
    const context::Context& ctx, uint64_t offset, uint64_t limit);
commerr::Result<uint64_t> itemsCount(const context::Context& ctx);

// The LIKE pattern of a search text: its words joined by "%" between two
// "%". "%" and "_" typed in the text keep their wildcard meaning.
std::string searchPattern(const std::string& search);

// Items whose sender or recipient matches the search text (ASCII letters in
// any case), by receive time.
commerr::Result<std::vector<vorntypes::QueueItem>> getSearchItemsChunk(
    const context::Context& ctx, const std::string& search, uint64_t offset,
    uint64_t limit);
commerr::Result<uint64_t> searchItemsCount(const context::Context& ctx,
                                           const std::string& search);

// The bulk and page operations over a search result handle item by item:
// after a failure, the items handled before it stay deleted or retried.
// `count` is the result's size as the caller counted it; page numbers count
// from 1 and a page below 1 is the first.
commerr::Error clearAllSearchItems(const context::Context& ctx,
                                   const std::string& search, uint64_t count);
commerr::Error clearPageSearchItems(const context::Context& ctx,
                                    const std::string& search, uint64_t page);
commerr::Error retryAllSearchItems(const context::Context& ctx,
                                   const std::string& search, uint64_t count);
commerr::Error retryPageSearchItems(const context::Context& ctx,
                                    const std::string& search, uint64_t page);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
