// An open queue index database: a connection that writes and, when given,
// a second one that only reads, each used by one caller at a time, each use
// a transaction of its own. With the second, readers (the checks of a
// queue pass's workers) never wait for a commit's flush to the disk.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_smtpqueue_sqlitefiles/tools/group_commit.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

using commerr::Error;

// Every use of a handle that was closed fails with this.
extern const Error ErrDatabaseClosed;  // "database is closed"

// The current time in Unix seconds.
using UnixClock = std::function<int64_t()>;
int64_t UnixNow();

enum class TxnMode { kRead, kWrite };

class QueueDB {
 public:
  explicit QueueDB(sqlite3* conn) : conn_(conn) {}
  // `reader` serves the read transactions.
  QueueDB(sqlite3* conn, sqlite3* reader) : conn_(conn), reader_(reader) {}
  QueueDB(const QueueDB&) = delete;
  QueueDB& operator=(const QueueDB&) = delete;
  ~QueueDB();

  // Closes the connections; later uses fail with ErrDatabaseClosed.
  // Closing twice succeeds.
  Error Close();

  // Runs `body` with the connection held by this caller alone, in a
  // transaction that is committed when `body` succeeds and rolled back
  // otherwise. A write transaction takes the write lock at its start, so
  // it waits for other handles' writers (busy timeout) instead of failing
  // half-way. Begin and commit failures come back traced, `body`'s error as
  // it is.
  Error Transaction(const context::Context& ctx, TxnMode mode,
                    const std::function<Error(sqlite3*)>& body);

  // Runs `body` in a write transaction shared with other callers arriving
  // at the same time, after a flush of `dir`; see GroupCommit::Run.
  Error GroupWrite(const context::Context& ctx, const std::string& dir,
                   const std::function<Error(sqlite3*)>& body) {
    return group_.Run(ctx, *this, dir, body);
  }

  // Runs `body` with the writing connection held and no transaction open.
  Error Hold(const std::function<Error(sqlite3*)>& body);

  int64_t Now() const { return now_(); }

  // Until when the index need not be compacted, as far as this handle
  // knows; nothing is known of a handle just opened.
  int64_t VacuumNotDueUntil() const { return vacuumNotDueUntil_; }
  void SetVacuumNotDueUntil(int64_t t) { vacuumNotDueUntil_ = t; }
  // Tests fix the clock that the expiry rules read.
  void SetClock(UnixClock now) { now_ = std::move(now); }

 private:
  std::mutex mu_;
  sqlite3* conn_;  // null once closed
  std::mutex readMu_;
  sqlite3* reader_ = nullptr;  // null when absent or closed
  UnixClock now_ = UnixNow;
  std::atomic<int64_t> vacuumNotDueUntil_ = INT64_MIN;
  GroupCommit group_;
};

// The transaction of Transaction on a connection the caller holds.
Error RunTransaction(const context::Context& ctx, sqlite3* conn, TxnMode mode,
                     const std::function<Error(sqlite3*)>& body);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
