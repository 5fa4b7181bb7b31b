// Savepoints of the folder databases: an operation that writes runs inside
// one, so that a failure leaves nothing behind, and the savepoints of the
// operations it calls nest inside it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <utility>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::sql {

enum class Lock {
  // The outermost savepoint takes the write lock at once (BEGIN IMMEDIATE):
  // an operation that reads before it writes must not find, at its first
  // write, that another connection committed since its read, which SQLite
  // answers with an immediate "busy" that no waiting cures.
  kWrite,
  // The outermost savepoint only reads until its first write.
  kRead,
};

// Runs `body` inside a savepoint of `conn`: released when `body` succeeds,
// rolled back when it (or the release) fails. Answers the first failure.
template <typename Body>
commerr::Error InSavepoint(sqlite3* conn, Body&& body,
                           Lock lock = Lock::kWrite);

// Runs `body` as InSavepoint does, but only when the write lock is free at
// once: answers false, having run nothing, when another connection holds
// it, or when `conn` is inside a transaction that has not written yet.
// For work that must never wait for a writer, since a writer may be
// waiting for it.
template <typename Body>
commerr::Result<bool> InSavepointIfFree(sqlite3* conn, Body&& body);

// Runs `body` as InSavepoint (or InSavepointIfFree) does, as the outermost
// transaction of `conn`, with a commit that reaches the disk before any
// other connection sees it, although the index's commits do not wait for
// the disk (see mbox/info_db.cc). Inside a transaction it runs nothing and
// fails with ErrInTransaction.
template <typename Body>
commerr::Error InFlushedTransaction(sqlite3* conn, Body&& body);
template <typename Body>
commerr::Result<bool> InFlushedTransactionIfFree(sqlite3* conn, Body&& body);

extern const commerr::Error ErrInTransaction;

// The commits of `conn` wait for the disk from here on; answers the
// setting they had, for RestoreCommits.
commerr::Result<int64_t> FlushCommits(sqlite3* conn);
void RestoreCommits(sqlite3* conn, int64_t level);

// The two ends of a savepoint; InSavepoint is the way to use them.
class Savepoint {
 public:
  // Opens the savepoint; `outer` when `conn` was in no transaction.
  static commerr::Error Begin(sqlite3* conn, Lock lock, bool* outer);
  // Opens it with the write lock only when that is free at once, as
  // InSavepointIfFree needs; false when it is not.
  static commerr::Result<bool> BeginIfFree(sqlite3* conn, bool* outer);
  // Releases it when `err` is none, otherwise rolls it back; answers `err`
  // or the failure of the release.
  static commerr::Error End(sqlite3* conn, bool outer, commerr::Error err);
};

template <typename Body>
commerr::Error InSavepoint(sqlite3* conn, Body&& body, Lock lock) {
  bool outer = false;
  if (commerr::Error err = Savepoint::Begin(conn, lock, &outer)) return err;
  return Savepoint::End(conn, outer, body());
}

template <typename Body>
commerr::Result<bool> InSavepointIfFree(sqlite3* conn, Body&& body) {
  bool outer = false;
  auto began = Savepoint::BeginIfFree(conn, &outer);
  if (!began || !*began) return began;
  if (commerr::Error err = Savepoint::End(conn, outer, body())) {
    return commerr::Fail(err);
  }
  return true;
}

template <typename Body>
commerr::Error InFlushedTransaction(sqlite3* conn, Body&& body) {
  auto level = FlushCommits(conn);
  if (!level) return level.error();
  commerr::Error err = InSavepoint(conn, std::forward<Body>(body));
  RestoreCommits(conn, *level);
  return err;
}

template <typename Body>
commerr::Result<bool> InFlushedTransactionIfFree(sqlite3* conn, Body&& body) {
  auto level = FlushCommits(conn);
  if (!level) return commerr::Fail(level.error());
  auto done = InSavepointIfFree(conn, std::forward<Body>(body));
  RestoreCommits(conn, *level);
  return done;
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
