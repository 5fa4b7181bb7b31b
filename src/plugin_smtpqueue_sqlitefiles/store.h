// The queue index database: opening, the item rows, the duplicate-delivery
// map and the periodic compaction.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "lib/vorntypes/records.h"
#include "plugin_smtpqueue_sqlitefiles/tools/queue_db.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {

using commerr::Error;
using commerr::Result;
using context::Context;

inline constexpr char kDbFileName[] = "smtp_queue.sqlite3";
// A compaction falls due when the last one is more than this old.
inline constexpr int64_t kVacuumEverySeconds = 43200;
// Delivered (message ID, recipient) pairs are remembered this long.
inline constexpr int64_t kSeenPairSeconds = 604800;
// How long a statement waits for another handle's lock before failing.
inline constexpr int kBusyTimeoutMs = 30000;

// The item columns in the order QueueItemOf reads them.
inline constexpr char kSelectItems[] =
    "select id,retry_count,last_try_time,message_id,helo,ip,tls,recv_time,"
    "sender_email,rcpt_email from queue";

// The current row of a run of a kSelectItems query.
vorntypes::QueueItem QueueItemOf(const sqlitedb::Run& run);

// Opens (creating when missing) the index database in "meta" of the queue
// directory stored under `root`: write-ahead journal flushed at every
// commit, a busy timeout, the tables and the one `system` row. The file and
// its companions are 0600 in a 0700 directory.
Result<std::shared_ptr<tools::QueueDB>> getQueueDB(const Context& ctx,
                                                   const std::string& root);

// Every row, in stored order; a failure is written as a debug line and
// gives an empty list.
std::vector<vorntypes::QueueItem> getQueueItems(const Context& ctx,
                                                tools::QueueDB& db);

// The spool file name of item `qid`; "" (and a debug line) when there is
// no such row or the lookup fails.
std::string getQueueItemFilename(const Context& ctx, tools::QueueDB& db,
                                 const std::string& qid);

// Deletes the row, then its spool file in the queue directory stored under
// `root`. An unknown id succeeds and removes nothing; a spool file that
// is already gone is no error; one that cannot be removed leaves the row
// deleted and is reported.
Error deleteQueueItem(const Context& ctx, tools::QueueDB& db,
                      const std::string& root, const std::string& qid);

// Records the seen pair (lower-case recipient) of every item with a seen
// ID and deletes the items' rows in one commit, then removes their spool
// files as deleteQueueItem does; the first file that cannot be removed is
// reported after the others are gone.
Error dropQueueItems(const Context& ctx, tools::QueueDB& db,
                     const std::string& root,
                     const std::vector<vorntypes::DoneQueueItem>& items);

// Removes the files of the spool directory (under the queue directory
// stored under `root`) that no row names and that were last changed before
// `before`: a process killed between deleting a row and removing its file
// left them. The index's write lock is held meanwhile, so no row can come
// for such a file. A file that cannot be removed is skipped and the first
// such error is returned after the others are done.
Error removeOrphanSpoolFiles(const Context& ctx, tools::QueueDB& db,
                             const std::string& root,
                             std::chrono::system_clock::time_point before);

// Sets the item's retry count and last try time; an unknown id changes
// nothing and succeeds.
Error updateQueueRetry(const Context& ctx, tools::QueueDB& db,
                       const std::string& qid, int64_t retry_count,
                       int64_t last_try);

// Whether (message ID, recipient) is in the duplicate map; both compared
// exactly.
Result<bool> checkDup(const Context& ctx, const std::string& message_id,
                      const std::string& rcpt, tools::QueueDB& db);

// Records the pair; a pair already present keeps its first time.
Error insertMidRcptMap(const Context& ctx, const std::string& message_id,
                       const std::string& rcpt, tools::QueueDB& db);

// Drops the pairs recorded more than kSeenPairSeconds ago.
Error deleteExpiredMidRcptMaps(const Context& ctx, tools::QueueDB& db);

// Compacts the database when the last compaction is more than
// kVacuumEverySeconds old.
Error infoVacuum(const Context& ctx, tools::QueueDB& db);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
