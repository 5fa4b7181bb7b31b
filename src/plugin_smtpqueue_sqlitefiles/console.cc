/*
 * Carries out the queue console's commands as SQL on the queue database. Lists and counts run in a
 * read transaction through Items, CountIn or queueStatus. Retries run in a write transaction
 * through Write or RetrySearchPage, and MadeDue then raises QueueWake if no error came back.
 * Deletions go through WithSpool and ClearOn, which commit the row deletions before they touch the
 * spool files. The paged statements share the order "recv_time, rowid" and the same two LIKE
 * tests, so a page number selects by the same rule whether the page is shown, retried or deleted.
 */
#include "plugin_smtpqueue_sqlitefiles/console.h"

#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/store.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"

namespace vorn::plugin_smtpqueue_sqlitefiles {
namespace {

using commerr::Error;
using commerr::Fail;
using commerr::Result;
using commerr::Trace;
using context::Context;
using sqlitedb::Exec;
using sqlitedb::Prepare;
using sqlitedb::Run;
using tools::TxnMode;

// Appended directly to a select, hence the leading space. It has two placeholders, so callers bind
// the same pattern twice, ahead of any limit and offset.
constexpr char kSearchWhere[] =
    " where sender_email like ? or rcpt_email like ?";

// Runs `body` on a handle opened for it alone and closed afterwards.
Error WithDB(const Context& ctx,
             const std::function<Error(tools::QueueDB&)>& body) {
  auto db = getQueueDB(ctx, sdbPluginRoot());
  if (!db) return Trace(db.error());
  Error err = body(**db);
  // The result of `body` decides the command; a failed close is only journaled, because by then
  // the work has either been committed or has reported its own error.
  if (Error closed = (*db)->Close()) journal::Debug(ctx, Trace(closed));
  return err;
}

// SQLite's integers are signed; larger values mean "no limit".
int64_t Signed(uint64_t value) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // The comparison has to come before the cast: UINT64_MAX cast directly would become -1, while
  // here it becomes INT64_MAX.
  return static_cast<int64_t>(value > kMax ? kMax : value);
}

// Runs a query that yields one number on a connection already inside a transaction, so that
// several counts can share one snapshot, as queueStatus needs. Arguments are bound in placeholder
// order.
template <typename... Args>
Result<int64_t> Count(sqlite3* conn, const char* sql, const Args&... args) {
  auto stmt = Prepare(conn, sql);
  if (!stmt) return Fail(Trace(stmt.error()));
  Run run(*stmt);
  if (Error err = run.Bind(args...)) return Fail(Trace(err));
  auto row = run.Step();
  if (!row) return Fail(Trace(row.error()));
  // A "select count()" yields a row even for an empty table, so having no row at all is an error
  // and not a count of 0.
  if (!*row) return Fail(Trace(sqlitedb::ErrNoRows));
  return run.Int(0).value_or(0);
}

template <typename... Args>
Result<uint64_t> CountIn(const Context& ctx, const char* sql,
                         const Args&... args) {
  // The transaction body can only answer an Error, so the number leaves through this captured
  // variable and is read only after the error check.
  int64_t count = 0;
  Error err = WithDB(ctx, [&](tools::QueueDB& db) {
    return db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
      auto n = Count(conn, sql, args...);
      if (!n) return Trace(n.error());
      count = *n;
      return Error();
    });
  });
  if (err) return Fail(Trace(err));
  return static_cast<uint64_t>(count);
}

// Runs `sql` with `args` bound and hands every row to `each`; the first
// failure stops.
template <typename... Args>
Error EachRow(sqlite3* conn, std::string_view sql,
              const std::function<Error(const Run&)>& each,
              const Args&... args) {
  auto stmt = Prepare(conn, sql);
  if (!stmt) return Trace(stmt.error());
  Run run(*stmt);
  if (Error err = run.Bind(args...)) return Trace(err);
  for (;;) {
    auto row = run.Step();
    if (!row) return Trace(row.error());
    if (!*row) return {};
    // The callback reads its columns from `run` while it stands on the current row; the next Step
    // moves on, so whatever is needed later has to be copied out here.
    if (Error err = each(run)) return err;
  }
}

template <typename... Args>
Result<std::vector<vorntypes::QueueItem>> Items(const Context& ctx,
                                                const std::string& sql,
                                                const Args&... args) {
  // Filled row by row inside the transaction and returned only when the whole read succeeded; a
  // failure halfway drops the rows gathered so far.
  std::vector<vorntypes::QueueItem> items;
  Error err = WithDB(ctx, [&](tools::QueueDB& db) {
    return db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
      return EachRow(
          conn, sql,
          [&](const Run& run) {
            items.push_back(QueueItemOf(run));
            return Error();
          },
          args...);
    });
  });
  if (err) return Fail(Trace(err));
  return items;
}

// Runs one changing statement in a write transaction. A statement that matches no row is no error,
// which is why a retry of an unknown id succeeds.
template <typename... Args>
Error Write(const Context& ctx, const char* sql, const Args&... args) {
  Error err = WithDB(ctx, [&](tools::QueueDB& db) {
    return db.Transaction(ctx, TxnMode::kWrite, [&](sqlite3* conn) {
      auto stmt = Prepare(conn, sql);
      if (!stmt) return Trace(stmt.error());
      if (Error err = Exec(*stmt, args...)) return Trace(err);
      return Error();
    });
  });
  if (err) return Trace(err);
  return {};
}

// Deletes the rows that `select` lists (their id and spool file name) in
// one transaction on `db`, then, after the commit, their spool files in
// `spool`. A file already gone is skipped; a file that cannot be removed
// does not stop the others and is reported, the rows staying deleted.
template <typename... Args>
Error ClearOn(const Context& ctx, tools::QueueDB& db, const std::string& spool,
              const std::string& select, const Args&... args) {
  std::vector<std::string> names;
  Error err = db.Transaction(ctx, TxnMode::kWrite, [&](sqlite3* conn) {
    // Declared outside the transaction because the files are removed after it. Clearing here keeps
    // the list in step with `ids` should the body be run more than once.
    names.clear();
    std::vector<std::string> ids;
    Error err = EachRow(
        conn, select,
        [&](const Run& run) {
          // Relies on the column order of the selects: id first, file name second. The rows are
          // collected before any is deleted, so the table does not change under the running
          // select.
          ids.push_back(run.Text(0).value_or(""));
          names.push_back(run.Text(1).value_or(""));
          return Error();
        },
        args...);
    if (err) return err;
    // One prepared statement serves all ids. Select and deletes share the write transaction, so
    // either all the listed rows go or, on an error, none.
    auto del = Prepare(conn, "delete from queue where id = ?");
    if (!del) return Trace(del.error());
    for (const std::string& id : ids) {
      if (Error err = Exec(*del, id)) return Trace(err);
    }
    return Error();
  });
  if (err) return Trace(err);
  // Runs only after the commit. In the other order, a failed transaction would leave rows whose
  // spool files are gone; this way an interruption leaves at worst files without rows.
  return structs::RemoveFiles(spool, names);
}

// Runs `body` with one handle and the spool directory for a whole command.
Error WithSpool(const Context& ctx,
                const std::function<Error(tools::QueueDB&,
                                          const std::string& spool)>& body) {
  // Resolved before the database is opened, so a failure here returns without a handle to close.
  auto dir = structs::QueueDir(ctx, sdbPluginRoot());
  if (!dir) return Trace(dir.error());
  const std::string spool = structs::JoinPath(*dir, "spool");
  return WithDB(ctx, [&](tools::QueueDB& db) { return body(db, spool); });
}

// The ids and file names of the matching items of one console page.
constexpr char kSearchPage[] =
    "select id,file_name from queue where sender_email like ? or "
    "rcpt_email like ? order by recv_time, rowid limit ? offset ?";

// The matching items of one page, each a retry as retryItem makes it.
constexpr char kRetrySearchPage[] =
    "update queue set retry_count = retry_count - 1, last_try_time = 0 "
    "where retry_count > 0 and id in (select id from queue where "
    "sender_email like ? or rcpt_email like ? order by recv_time, rowid "
    "limit ? offset ?)";

// `err` unchanged; without an error, the items made due are the queue
// timer's to deliver now instead of at its next tick.
Error MadeDue(const Context& ctx, Error err) {
  // Callers pass the finished update as `err`, so it has been committed before the wake is raised
  // and the woken timer can see the new values. The wake is raised even if the update matched no
  // row.
  if (!err) vorntypes::CtxValues(ctx).QueueWake->Raise();
  return err;
}

// Rounds up without adding to `count` first, which could overflow: 120 items give 2 + 1 = 3 pages,
// 100 give 2 and 0 give none.
uint64_t PagesOf(uint64_t count) {
  return count / kConsolePageSize + (count % kConsolePageSize != 0);
}

// Pages count from 1: page 1 starts at 0 and page 3 at 100. The test for page 0 also keeps the
// unsigned subtraction from wrapping.
uint64_t OffsetOf(uint64_t page) {
  return page <= 1 ? 0 : (page - 1) * kConsolePageSize;
}

}  // namespace

Result<QueueCounts> queueStatus(const Context& ctx) {
  QueueCounts counts;
  Error err = WithDB(ctx, [&](tools::QueueDB& db) {
    return db.Transaction(ctx, TxnMode::kRead, [&](sqlite3* conn) {
      // Targets and queries are paired by index, and the loop bound must match the length of both.
      // Sharing one transaction keeps a delivery between two queries from making the numbers
      // disagree.
      int64_t* targets[] = {&counts.all, &counts.fresh, &counts.waiting};
      const char* queries[] = {
          "select count() from queue",
          "select count() from queue where retry_count = 0",
          "select count() from queue where retry_count > 0",
      };
      for (int i = 0; i < 3; ++i) {
        auto n = Count(conn, queries[i]);
        if (!n) return Trace(n.error());
        *targets[i] = *n;
      }
      return Error();
    });
  });
  if (err) return Fail(Trace(err));
  return counts;
}

Error retryAll(const Context& ctx) {
  // A count of 3 becomes 2, and a last try time of 0 makes the item due. The condition on
  // retry_count keeps new items at 0 instead of taking them to -1.
  return MadeDue(ctx, Write(ctx,
                            "update queue set retry_count = retry_count - 1, "
                            "last_try_time = 0 where retry_count > 0"));
}

Error retryItem(const Context& ctx, const std::string& qid) {
  return MadeDue(ctx,
                 Write(ctx,
                       "update queue set retry_count = retry_count - 1, "
                       "last_try_time = 0 where id = ? and retry_count > 0",
                       qid));
}

Error clearQueue(const Context& ctx, bool all) {
  return WithSpool(ctx, [&](tools::QueueDB& db, const std::string& spool) {
    return ClearOn(ctx, db, spool,
                   all ? "select id,file_name from queue"
                       : "select id,file_name from queue "
                         "where retry_count > 0");
  });
}

Error clearItem(const Context& ctx, const std::string& qid) {
  return WithSpool(ctx, [&](tools::QueueDB& db, const std::string& spool) {
    return ClearOn(ctx, db, spool,
                   "select id,file_name from queue where id = ?", qid);
  });
}

Result<std::vector<vorntypes::QueueItem>> getItemsChunk(const Context& ctx,
                                                        uint64_t offset,
                                                        uint64_t limit) {
  // The placeholders take the limit first and the offset second, the reverse of this function's
  // parameters. The rowid breaks ties between equal receive times, so neighbouring pages neither
  // repeat nor skip such items.
  return Items(
      ctx,
      std::string(kSelectItems) + " order by recv_time, rowid limit ? offset ?",
      Signed(limit), Signed(offset));
}

Result<uint64_t> itemsCount(const Context& ctx) {
  return CountIn(ctx, "select count() from queue");
}

// Splits at whitespace, so outer and repeated blanks vanish: "  bob   example " gives
// "%bob%example%". The words must then occur in this order within one address. Blank text gives
// "%%", which matches any address, so a bulk operation with a blank search covers the whole queue.
std::string searchPattern(const std::string& search) {
  std::istringstream words(search);
  std::string pattern = "%";
  std::string word;
  bool first = true;
  while (words >> word) {
    if (!first) pattern += '%';
    pattern += word;
    first = false;
  }
  return pattern + '%';
}

Result<std::vector<vorntypes::QueueItem>> getSearchItemsChunk(
    const Context& ctx, const std::string& search, uint64_t offset,
    uint64_t limit) {
  std::string pattern = searchPattern(search);
  return Items(ctx,
               std::string(kSelectItems) + kSearchWhere +
                   " order by recv_time, rowid limit ? offset ?",
               pattern, pattern, Signed(limit), Signed(offset));
}

Result<uint64_t> searchItemsCount(const Context& ctx,
                                  const std::string& search) {
  std::string pattern = searchPattern(search);
  std::string sql = std::string("select count() from queue") + kSearchWhere;
  return CountIn(ctx, sql.c_str(), pattern, pattern);
}

Error clearPageSearchItems(const Context& ctx, const std::string& search,
                           uint64_t page) {
  const std::string pattern = searchPattern(search);
  return WithSpool(ctx, [&](tools::QueueDB& db, const std::string& spool) {
    // Binds in the order of kSearchPage: pattern for the sender, pattern for the recipient, limit,
    // offset. Page 3 thus takes up to 50 matches after the first 100.
    return ClearOn(ctx, db, spool, kSearchPage, pattern, pattern,
                   Signed(kConsolePageSize), Signed(OffsetOf(page)));
  });
}

Error clearAllSearchItems(const Context& ctx, const std::string& search,
                          uint64_t count) {
  const std::string pattern = searchPattern(search);
  return WithSpool(ctx, [&](tools::QueueDB& db, const std::string& spool) {
    // Each pass deletes the first page, so the next first page is new.
    for (uint64_t i = 0; i < PagesOf(count); ++i) {
      // A count of 120 makes three passes that delete 50, 50 and 20 items, each in a transaction
      // of its own. The offset must stay 0: moving it on would skip matches that slid into the
      // gap. An error, including that of a spool file that could not be removed, ends the loop.
      if (Error err = ClearOn(ctx, db, spool, kSearchPage, pattern, pattern,
                              Signed(kConsolePageSize), int64_t{0})) {
        return Trace(err);
      }
    }
    return Error();
  });
}

namespace {

// Retries one page in its own transaction. The statement picks the page first and tests
// retry_count outside that selection, so new items take up places on the page, just as in the
// list, but are left alone.
Error RetrySearchPage(const Context& ctx, tools::QueueDB& db,
                      const std::string& pattern, uint64_t page) {
  return db.Transaction(ctx, TxnMode::kWrite, [&](sqlite3* conn) {
    auto stmt = Prepare(conn, kRetrySearchPage);
    if (!stmt) return Trace(stmt.error());
    if (Error err = Exec(*stmt, pattern, pattern, Signed(kConsolePageSize),
                         Signed(OffsetOf(page)))) {
      return Trace(err);
    }
    return Error();
  });
}

}  // namespace

Error retryPageSearchItems(const Context& ctx, const std::string& search,
                           uint64_t page) {
  const std::string pattern = searchPattern(search);
  return MadeDue(ctx, WithDB(ctx, [&](tools::QueueDB& db) {
                   return RetrySearchPage(ctx, db, pattern, page);
                 }));
}

Error retryAllSearchItems(const Context& ctx, const std::string& search,
                          uint64_t count) {
  const std::string pattern = searchPattern(search);
  return MadeDue(ctx, WithDB(ctx, [&](tools::QueueDB& db) {
                   // Unlike deletion, a retry changes neither the addresses nor the receive time,
                   // so the matches keep their places and the page number has to advance. The wake
                   // is raised once, after the last page, not for each page.
                   for (uint64_t page = 1; page <= PagesOf(count); ++page) {
                     if (Error err = RetrySearchPage(ctx, db, pattern, page)) {
                       return Trace(err);
                     }
                   }
                   return Error();
                 }));
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles
