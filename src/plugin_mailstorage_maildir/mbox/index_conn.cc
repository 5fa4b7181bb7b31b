#include "plugin_mailstorage_maildir/mbox/index_conn.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/kept_stmt.h"
#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/vacuum.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

namespace {

std::atomic<uint64_t> opened = 0;

// Whether the index file of `dir` is the one `conn` was opened on. While
// the connection is open its file cannot go, so its identity cannot pass
// to another file.
bool isCurrent(const indexConn& conn, const std::string& dir) {
  struct stat st;
  return ::stat(indexPath(dir).c_str(), &st) == 0 && st.st_dev == conn.dev &&
         st.st_ino == conn.ino;
}

// Closes `conn` without the checkpoint of a last connection, which would
// remove the index's log files by their path.
void closeUntouched(sqlite3* conn) {
  sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // SQLite finishes a close that fails by itself.
  (void)sql::Close(conn);
}

// The idle connection `idle`, when there is one still on the folder's
// index, else a new one opened as `how` says.
commerr::Result<indexConn> openIndexConn(const context::Context& ctx,
                                         keptFolder& kept, indexConn idle,
                                         uint64_t incarnation,
                                         indexOpening how) {
  if (idle.conn != nullptr) {
    if (idle.incarnation == incarnation && isCurrent(idle, kept.dir)) {
      const auto now = std::chrono::steady_clock::now();
      if (now - idle.checked < kCompactionCheckEvery) return idle;
      idle.checked = now;
      // A disk too full to compact must not make the mailbox unreadable.
      if (commerr::Error err = sql::InfoVacuum(ctx, idle.conn)) {
        journal::Debug(ctx, err);
      }
      return idle;
    }
    if (idle.incarnation == incarnation) {
      closeIndexConn(idle, kept.dir);
    } else {
      closeUntouched(idle.conn);
    }
  }
  auto conn = how == indexOpening::kReopen
                  ? OpenInfoDB(ctx, kept.dir)
                  : GetInfoDB(ctx, kept.dir, how == indexOpening::kMake);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  countCommits(*conn, kept);
  ++opened;
  struct stat st;
  const std::string path = indexPath(kept.dir);
  if (::stat(path.c_str(), &st) != 0) {
    commerr::Error err = commerr::FromErrno("stat " + path, errno);
    sql::Close(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  // The opening has looked whether the index was due for compaction.
  return indexConn{*conn, st.st_dev, st.st_ino, incarnation,
                   std::chrono::steady_clock::now()};
}

}  // namespace

uint64_t IndexOpens() { return opened.load(); }

commerr::Result<indexConn> takeIndexConn(const context::Context& ctx,
                                         keptFolder& kept, indexOpening how,
                                         bool within) {
  indexConn idle;
  uint64_t incarnation = 0;
  {
    std::unique_lock lock(kept.connMu);
    // Inside an opening no removal runs, and one may wait for it.
    if (!within) kept.opened.wait(lock, [&] { return kept.removals == 0; });
    ++kept.taken;
    ++kept.opening;
    idle = kept.popIdle();
    // No removal moves it before the opening ends.
    incarnation = kept.incarnation;
  }
  auto conn = openIndexConn(ctx, kept, idle, incarnation, how);
  {
    std::lock_guard lock(kept.connMu);
    if (!conn) --kept.taken;
    if (--kept.opening == 0 && kept.closing == 0) kept.opened.notify_all();
  }
  return conn;
}

void beginOpening(keptFolder& kept) {
  std::unique_lock lock(kept.connMu);
  kept.opened.wait(lock, [&] { return kept.removals == 0; });
  ++kept.opening;
}

void endOpening(keptFolder& kept) {
  std::lock_guard lock(kept.connMu);
  if (--kept.opening == 0 && kept.closing == 0) kept.opened.notify_all();
}

void giveIndexConn(keptFolder& kept, indexConn conn) {
  if (conn.conn == nullptr) return;
  const bool idle = sqlite3_get_autocommit(conn.conn) &&
                    !sqlitedb::StatementsInUse(conn.conn);
  bool untouched = false;
  bool counted = false;
  {
    std::lock_guard lock(kept.connMu);
    untouched = kept.removals > 0 || conn.incarnation != kept.incarnation;
    // A folder being removed keeps none, nor does a folder that is no more.
    if (idle && !untouched) conn = kept.pushIdle(conn);
    counted = conn.conn != nullptr && !untouched;
    if (counted) ++kept.closing;
  }
  if (untouched) {
    closeUntouched(conn.conn);
  } else {
    closeIndexConn(conn, kept.dir);
  }
  {
    std::lock_guard lock(kept.connMu);
    --kept.taken;
    if (counted && --kept.closing == 0 && kept.opening == 0) {
      kept.opened.notify_all();
    }
  }
  if (idle) closeIdleConnsLater();
}

void closeIndexConn(const indexConn& conn, const std::string& dir,
                    bool keep_files) {
  if (conn.conn == nullptr) return;
  if (!isCurrent(conn, dir)) {
    sqlite3_db_config(conn.conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  } else if (keep_files) {
    int persist = 1;
    sqlite3_file_control(conn.conn, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // The log that stays is cut to nothing once checkpointed.
    (void)sqlite3_exec(conn.conn, "PRAGMA journal_size_limit = 0", nullptr,
                       nullptr, nullptr);
  }
  // SQLite finishes a close that fails by itself.
  (void)sql::Close(conn.conn);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
