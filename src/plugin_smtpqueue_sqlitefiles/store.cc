/*
 * Keeps the index of a mail queue in SQLite, while the messages themselves lie in spool files that
 * the rows name. getQueueDB comes first: it builds the schema and returns the QueueDB, holding a
 * writing and a reading connection, that the other operations work through. Plain lookups run as
 * read transactions and row changes as group writes. Deletions commit the row's removal before
 * they touch the file, so an interruption between the two leaves a file without a row, which
 * removeOrphanSpoolFiles collects. Errors go back to the caller with a trace, except in the item
 * list and the name lookup, which log them and return something empty.
 */
#include "plugin_smtpqueue_sqlitefiles/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/open.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using commerr::Fail;
using commerr::Trace;
using sqlitedb::Exec;
using sqlitedb::ExecOnce;
using sqlitedb::Prepare;
using sqlitedb::Run;
using tools::QueueDB;
using tools::TxnMode;

// Full flushing: a commit that returned is on disk, so a queued message
// survives a power loss.
constexpr std::string_view kPragmas[] = {
    "pragma journal_mode(WAL)",
    "pragma foreign_keys(1)",
    "pragma synchronous(FULL)",
};

// How long the reading connection waits for a journal's recovery.
constexpr int kReaderBusyMs = 5000;

// Run in this order at every opening; the indexes come after the tables they cover, and "if not
// exists" makes a repeat harmless. strftime gives text, which the integer columns convert to a
// number, so times compare as numbers. unique(id, rcpt) is what lets "insert or ignore" skip a
// pair that is already recorded.
constexpr std::string_view kSchema[] = {
    "create table if not exists queue (\n"
    "  id text primary key,\n"
    "  retry_count integer default 0,\n"
    "  last_try_time integer default (strftime('%s', 'now')),\n"
    "  message_id text not null,\n"
    "  helo text not null,\n"
    "  ip text not null,\n"
    "  tls integer not null,\n"
    "  recv_time integer default (strftime('%s', 'now')),\n"
    "  sender_email text not null,\n"
    "  rcpt_email text not null,\n"
    "  file_name text not null\n"
    ")",
    "create table if not exists id_rcpt_map (\n"
    "  id text not null,\n"
    "  rcpt text not null,\n"
    "  time integer default (strftime('%s', 'now')),\n"
    "  unique(id, rcpt)\n"
    ")",
    "create table if not exists system (\n"
    "  vacuum_time integer default (strftime('%s', 'now'))\n"
    ")",
    // The expiry purge runs at the start of every queue pass.
    "create index if not exists idx_id_rcpt_map_time on id_rcpt_map(time)",
    // The console lists items by receive time, 50 at a time.
    "create index if not exists idx_queue_recv_time on queue(recv_time)",
};

// Takes a query that yields one integer. A null reads as 0, but a result without a row is an
// error, so the caller can tell "none" from "no answer".
Result<int64_t> CountRows(sqlite3* conn, const char* sql) {
  auto stmt = Prepare(conn, sql);
  if (!stmt) return Fail(Trace(stmt.error()));
  Run run(*stmt);
  auto row = run.Step();
  if (!row) return Fail(Trace(row.error()));
  if (!*row) return Fail(Trace(sqlitedb::ErrNoRows));
  return run.Int(0).value_or(0);
}

// Leaves the connection open on failure; closing it is up to getQueueDB. Running it again on a
// finished database changes no stored row.
Error MakeSchema(sqlite3* conn) {
  // First, so that the pragmas and the schema also wait for other handles.
  if (sqlite3_busy_timeout(conn, kBusyTimeoutMs) != SQLITE_OK) {
    return Trace(sqlitedb::LastError(conn));
  }
  // Before the tables, so that they are already created under the write-ahead journal. That mode
  // stays in the file, but foreign_keys and synchronous belong to the connection and must be set
  // at each opening.
  for (std::string_view sql : kPragmas) {
    if (Error err = ExecOnce(conn, sql)) return Trace(err);
  }
  for (std::string_view sql : kSchema) {
    if (Error err = ExecOnce(conn, sql)) return Trace(err);
  }
  auto count = CountRows(conn, "select count(*) from system");
  if (!count) return Trace(count.error());
  // Only an empty table gets the row. Adding one at each opening would leave several compaction
  // times, of which infoVacuum reads just one.
  if (*count == 0) {
    if (Error err = ExecOnce(conn, "insert into system default values;")) {
      return Trace(err);
    }
  }
  return {};
}

// Runs `sql` with `args` bound in a write transaction, which concurrent
// writers (the workers of a queue pass) share: one flush of the journal
// for all of them.
template <typename... Args>
Error ExecWrite(const Context& ctx, QueueDB& db, const char* sql,
                const Args&... args) {
  return db.GroupWrite(ctx, std::string(), [&](sqlite3* conn) {
    // Prepared inside the callback, on the connection the transaction runs on, since a statement
    // is bound to the connection that made it.
    auto stmt = Prepare(conn, sql);
    if (!stmt) return Trace(stmt.error());
    if (Error err = Exec(*stmt, args...)) return Trace(err);
    return Error();
  });
}

}  // namespace

// Reads by position, so a column added to or moved in kSelectItems must be moved here too. A null
// becomes "" or 0, and any tls value other than 0 reads as true.
vorntypes::QueueItem QueueItemOf(const Run& run) {
  return {
      .QId = run.Text(0).value_or(""),
      .RetryCount = run.Int(1).value_or(0),
      .LastTryTimestamp = run.Int(2).value_or(0),
      .MessageId = run.Text(3).value_or(""),
      .Helo = run.Text(4).value_or(""),
      .Ip = run.Text(5).value_or(""),
      .Tls = run.Int(6).value_or(0) != 0,
      .RecvTimestamp = run.Int(7).value_or(0),
      .SenderEmail = run.Text(8).value_or(""),
      .RcptEmail = run.Text(9).value_or(""),
  };
}

Result<std::shared_ptr<QueueDB>> getQueueDB(const Context& ctx,
                                            const std::string& root) {
  auto dir = structs::QueueDir(ctx, root);
  if (!dir) return Fail(Trace(dir.error()));
  std::string meta = structs::JoinPath(*dir, "meta");
  // SQLite creates a missing database file but not a missing directory, so this has to come before
  // the opening.
  if (Error err = structs::MkdirAll(meta, 0700)) return Fail(Trace(err));
  const std::string path = structs::JoinPath(meta, kDbFileName);
  auto conn = sqlitedb::OpenPlain(path);
  if (!conn) return Fail(Trace(conn.error()));
  // Until the QueueDB exists, each failing path has to close by hand what was opened so far: one
  // connection here and after a failed second opening.
  if (Error err = MakeSchema(*conn)) {
    sqlite3_close_v2(*conn);
    return Fail(Trace(err));
  }
  // Opened once the journal is write-ahead, so that it reads beside the
  // writer. A reader waits only while a journal is being recovered.
  auto reader = sqlitedb::OpenPlain(path);
  if (!reader) {
    sqlite3_close_v2(*conn);
    return Fail(Trace(reader.error()));
  }
  sqlite3_busy_timeout(*reader, kReaderBusyMs);
  // From here both connections are closed through the QueueDB, as the failing flush below does.
  auto db = std::make_shared<QueueDB>(*conn, *reader);
  // The database file's own name: SQLite flushes the directory only for the
  // journal files it makes.
  if (Error err = helpers::FsyncDir(meta)) {
    db->Close();
    return Fail(Trace(err));
  }
  return db;
}

std::vector<vorntypes::QueueItem> getQueueItems(const Context& ctx,
                                                QueueDB& db) {
  std::vector<vorntypes::QueueItem> items;
  Error err = db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
    auto stmt = Prepare(conn, kSelectItems);
    if (!stmt) return Trace(stmt.error());
    Run run(*stmt);
    for (;;) {
      auto row = run.Step();
      if (!row) return Trace(row.error());
      // The end of the rows is the normal way out: an empty Error lets the transaction finish as a
      // success.
      if (!*row) return Error();
      items.push_back(QueueItemOf(run));
    }
  });
  if (err) {
    journal::Debug(ctx, Trace(err));
    // Rows read before the failure are dropped too, so the caller gets the whole list or none of
    // it.
    return {};
  }
  return items;
}

std::string getQueueItemFilename(const Context& ctx, QueueDB& db,
                                 const std::string& qid) {
  std::string name;
  Error err = db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
    auto stmt = Prepare(conn, "select file_name from queue where id = $1");
    if (!stmt) return Trace(stmt.error());
    Run run(*stmt);
    if (Error err = run.Bind(qid)) return Trace(err);
    auto row = run.Step();
    if (!row) return Trace(row.error());
    // A missing row is turned into an error so that it takes the same path as a failed query: a
    // debug line and an empty name.
    if (!*row) return Trace(sqlitedb::ErrNoRows);
    name = run.Text(0).value_or("");
    return Error();
  });
  if (err) {
    journal::Debug(ctx, Trace(err));
    return "";
  }
  return name;
}

Error deleteQueueItem(const Context& ctx, QueueDB& db, const std::string& root,
                      const std::string& qid) {
  // Read before the deletion, because the row is where the file's name is kept. An empty name ends
  // the call with success before anything is written.
  std::string name = getQueueItemFilename(ctx, db, qid);
  if (name.empty()) return {};
  // The row goes first. In the opposite order, a stop in between would leave an item in the queue
  // whose message can no longer be read.
  if (Error err = ExecWrite(ctx, db, "delete from queue where id = ?", qid)) {
    return Trace(err);
  }
  auto dir = structs::QueueDir(ctx, root);
  if (!dir) return Trace(dir.error());
  return structs::RemoveFiles(structs::JoinPath(*dir, "spool"), {name});
}

Error dropQueueItems(const Context& ctx, QueueDB& db, const std::string& root,
                     const std::vector<vorntypes::DoneQueueItem>& items) {
  if (items.empty()) return {};
  std::vector<std::string> names;
  // The three statements are prepared once and reused for every item, and all items share one
  // transaction. The names are gathered on the way, since after the deletes no row holds them.
  Error err = db.GroupWrite(ctx, std::string(), [&](sqlite3* conn) -> Error {
    auto name = Prepare(conn, "select file_name from queue where id = ?");
    if (!name) return Trace(name.error());
    auto seen = Prepare(
        conn, "insert or ignore into id_rcpt_map(id, rcpt) values(?, ?)");
    if (!seen) return Trace(seen.error());
    auto gone = Prepare(conn, "delete from queue where id = ?");
    if (!gone) return Trace(gone.error());
    for (const vorntypes::DoneQueueItem& item : items) {
      {
        // The inner braces end this run before the row is deleted and before the next item uses
        // the statement again.
        Run run(*name);
        if (Error e = run.Bind(item.QId)) return Trace(e);
        auto row = run.Step();
        if (!row) return Trace(row.error());
        // An id without a row adds no name. The same goes for an id listed twice: the first pass
        // takes the name and deletes the row, the second finds nothing.
        if (*row) names.push_back(run.Text(0).value_or(""));
      }
      // An empty seen ID means there is no pair to record. The recipient is lowered because
      // checkDup compares exactly: "Bob@X" is stored as "bob@x".
      if (!item.SeenId.empty()) {
        if (Error e = Exec(*seen, item.SeenId, uc::ToLower(item.Rcpt))) {
          return Trace(e);
        }
      }
      if (Error e = Exec(*gone, item.QId)) return Trace(e);
    }
    return {};
  });
  // With a failed transaction the files stay, as their rows may still be there and need them.
  if (err) return Trace(err);
  auto dir = structs::QueueDir(ctx, root);
  if (!dir) return Trace(dir.error());
  return structs::RemoveFiles(structs::JoinPath(*dir, "spool"), names);
}

Error removeOrphanSpoolFiles(const Context& ctx, QueueDB& db,
                             const std::string& root,
                             std::chrono::system_clock::time_point before) {
  auto dir = structs::QueueDir(ctx, root);
  if (!dir) return Trace(dir.error());
  const std::string spool = structs::JoinPath(*dir, "spool");
  // Nanoseconds, so that the comparison with st_mtim below keeps the fraction: 5 s and 1 ns
  // becomes 5000000001.
  const auto cutoff = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          before.time_since_epoch())
                          .count();
  return db.Transaction(ctx, TxnMode::kWrite, [&](sqlite3* conn) -> Error {
    std::unordered_set<std::string> named;
    auto stmt = Prepare(conn, "select file_name from queue");
    if (!stmt) return Trace(stmt.error());
    Run run(*stmt);
    for (;;) {
      auto row = run.Step();
      if (!row) return Trace(row.error());
      if (!*row) break;
      named.insert(run.Text(0).value_or(""));
    }
    // The smart pointer closes the directory on every way out of the callback.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(spool.c_str()), ::closedir);
    if (!d) {
      // No spool directory means no orphans, which is a success.
      if (errno == ENOENT) return {};
      return Trace(commerr::FromErrno("open " + spool, errno));
    }
    Error first;
    while (const dirent* entry = ::readdir(d.get())) {
      const std::string name = entry->d_name;
      if (named.contains(name)) continue;
      struct stat st;
      // A link is judged as itself and not by its target, so it is no regular file and stays, as
      // do "." and "..". A file changed exactly at the cutoff stays as well.
      if (::fstatat(::dirfd(d.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
              0 ||
          !S_ISREG(st.st_mode) ||
          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec >= cutoff) {
        continue;
      }
      // A file that vanished since the listing counts as removed. Only the first real error is
      // kept, and the loop goes on.
      if (::unlinkat(::dirfd(d.get()), name.c_str(), 0) != 0 &&
          errno != ENOENT && !first) {
        first =
            Trace(commerr::FromErrno("remove " + spool + "/" + name, errno));
      }
    }
    // The transaction wrote no rows, so ending it with an error loses nothing from the index.
    return first;
  });
}

Error updateQueueRetry(const Context& ctx, QueueDB& db, const std::string& qid,
                       int64_t retry_count, int64_t last_try) {
  Error err = ExecWrite(
      ctx, db,
      "update queue set retry_count = ?, last_try_time = ? where id = ?",
      retry_count, last_try, qid);
  if (err) return Trace(err);
  return {};
}

Result<bool> checkDup(const Context& ctx, const std::string& message_id,
                      const std::string& rcpt, QueueDB& db) {
  int64_t count = 0;
  Error err = db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
    auto stmt = Prepare(
        conn, "select count() from id_rcpt_map where id = $1 and rcpt = $2");
    if (!stmt) return Trace(stmt.error());
    Run run(*stmt);
    if (Error err = run.Bind(message_id, rcpt)) return Trace(err);
    auto row = run.Step();
    if (!row) return Trace(row.error());
    if (*row) count = run.Int(0).value_or(0);
    return Error();
  });
  if (err) return Fail(Trace(err));
  return count > 0;
}

// Stores the recipient as given, without the lowering that dropQueueItems does. The time column is
// filled by its default.
Error insertMidRcptMap(const Context& ctx, const std::string& message_id,
                       const std::string& rcpt, QueueDB& db) {
  Error err = ExecWrite(
      ctx, db, "insert or ignore into id_rcpt_map(id, rcpt) values(?, ?)",
      message_id, rcpt);
  if (err) return Trace(err);
  return {};
}

Error deleteExpiredMidRcptMaps(const Context& ctx, QueueDB& db) {
  // A pair exactly at the limit is kept: with the clock at 1000000, oldest is 395200, so a time of
  // 395200 stays and 395199 goes.
  int64_t oldest = db.Now() - kSeenPairSeconds;
  Error err =
      ExecWrite(ctx, db, "delete from id_rcpt_map where time < ?", oldest);
  if (err) return Trace(err);
  return {};
}

Error infoVacuum(const Context& ctx, QueueDB& db) {
  // This handle is the index's only writer, so the time it last read or
  // wrote holds until then: every queue operation asks, and would
  // otherwise wait for the connection behind each commit.
  if (db.Now() <= db.VacuumNotDueUntil()) return {};
  // Hold hands over the connection for the whole sequence, so the steps inside run on it directly
  // and not through the QueueDB's own Transaction.
  return db.Hold([&](sqlite3* conn) -> Error {
    int64_t last = 0;
    Error err =
        tools::RunTransaction(ctx, conn, TxnMode::kRead, [&](sqlite3* c) {
          auto stmt = Prepare(c, "select vacuum_time from system limit 1");
          if (!stmt) return Trace(stmt.error());
          Run run(*stmt);
          auto row = run.Step();
          if (!row) return Trace(row.error());
          if (!*row) return Trace(sqlitedb::ErrNoRows);
          last = run.Int(0).value_or(0);
          return Error();
        });
    if (err) return Trace(err);
    int64_t now = db.Now();
    // Exactly kVacuumEverySeconds after the last one is not yet due.
    if (last + kVacuumEverySeconds >= now) {
      // With a last time of 1000, a clock of 44200 still ends here (1000 + 43200 = 44200); at
      // 44201 the compaction runs. The remembered limit lets later calls return before they ask
      // for the connection.
      db.SetVacuumNotDueUntil(last + kVacuumEverySeconds);
      return {};
    }
    // SQLite refuses to vacuum inside a transaction, so this stands between the read and the
    // write. If it fails, the stored time is unchanged and a later call tries again.
    if (Error err = ExecOnce(conn, "vacuum")) return Trace(err);
    err = tools::RunTransaction(ctx, conn, TxnMode::kWrite, [&](sqlite3* c) {
      auto stmt = Prepare(c, "update system set vacuum_time = ?");
      if (!stmt) return Trace(stmt.error());
      if (Error err = Exec(*stmt, now)) return Trace(err);
      return Error();
    });
    if (err) return Trace(err);
    // Set only after the new time is stored, so the remembered limit never runs ahead of the
    // database.
    db.SetVacuumNotDueUntil(now + kVacuumEverySeconds);
    return {};
  });
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
