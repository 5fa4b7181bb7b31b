// The bound below which a folder gives UIDs. The index's commits do not
// wait for the disk: a crash of the machine may take back the last ones,
// and with them the rows of messages whose files are safe, which the next
// check indexes again. UIDs must never be given twice, so they are given
// only below a bound that a commit which did wait for the disk wrote: after
// such a crash the folder goes on from the bound, past every UID it may
// have given before.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "lib/commerr/error.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::uids {

// Room is made this many UIDs beyond those needed at once, so that one
// commit that waits for the disk serves many stores.
inline constexpr uint64_t kUidsAhead = 128;

// What a transaction fails with when it gave a UID at or beyond the bound.
extern const commerr::Error ErrBeyondBound;

// The row of the bound (table uid_bound) that an index starts with: UIDs
// from UIDNEXT on are not given yet.
commerr::Error SeedBound(sqlite3* conn);

// This boot of the machine, as the kernel names it; where the kernel does
// not tell, a name of this process's own, so that each process counts as a
// boot.
const std::string& BootId();

// After a crash of the machine the index may have lost its last commits:
// the first opening in a later boot moves UIDNEXT up to the bound before
// anything else is given. Openings in the same boot find nothing to do.
commerr::Error Settle(sqlite3* conn);

// Fails with ErrBeyondBound when the folder has given a UID at or beyond
// the bound: run by a transaction after it gave some.
commerr::Error CheckBelowBound(sqlite3* conn);

bool IsBeyondBound(const commerr::Error& err);

// Runs `body`, which gives at most `need` UIDs and checks them with
// CheckBelowBound, in a savepoint of `conn`. Where the bound leaves no room
// for them, the outermost transaction moves it first and its commit waits
// for the disk; it is run again when another connection took the room
// meanwhile. Nested, the failure goes to the outer transaction.
template <typename Body>
commerr::Error GivingUids(sqlite3* conn, uint64_t need, Body&& body);

// As GivingUids, run once, as sql::InSavepointIfFree runs: false, having run
// nothing, where it would wait for the write lock, or inside a transaction
// when the room must be made.
template <typename Body>
commerr::Result<bool> GivingUidsIfFree(sqlite3* conn, uint64_t need,
                                       Body&& body);

// Whether the bound leaves room for `need` more UIDs.
commerr::Result<bool> HasRoom(sqlite3* conn, uint64_t need);
// Moves the bound for `need` more UIDs and some: inside the transaction
// that gives them, whose commit waits for the disk.
commerr::Error MakeRoom(sqlite3* conn, uint64_t need);

// `body` run after MakeRoom, in a flushed transaction.
template <typename Body>
auto withRoom(sqlite3* conn, uint64_t need, Body& body) {
  return [conn, need, &body]() -> commerr::Error {
    if (commerr::Error err = MakeRoom(conn, need)) return err;
    return body();
  };
}

template <typename Body>
commerr::Error GivingUids(sqlite3* conn, uint64_t need, Body&& body) {
  if (sqlite3_get_autocommit(conn) == 0) return sql::InSavepoint(conn, body);
  constexpr int kTries = 8;
  for (int tries = 1;; ++tries) {
    auto room = HasRoom(conn, need);
    if (!room) return room.error();
    commerr::Error err =
        *room ? sql::InSavepoint(conn, body)
              : sql::InFlushedTransaction(conn, withRoom(conn, need, body));
    if (!IsBeyondBound(err) || tries == kTries) return err;
  }
}

template <typename Body>
commerr::Result<bool> GivingUidsIfFree(sqlite3* conn, uint64_t need,
                                       Body&& body) {
  auto room = HasRoom(conn, need);
  if (!room) return commerr::Fail(room.error());
  if (*room) return sql::InSavepointIfFree(conn, body);
  if (sqlite3_get_autocommit(conn) == 0) return false;
  return sql::InFlushedTransactionIfFree(conn, withRoom(conn, need, body));
}

}  // namespace vorn::plugin_mailstorage_maildir::uids
