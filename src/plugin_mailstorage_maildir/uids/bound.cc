/*
 * Compares the highest UID given, which SQLite holds in sqlite_sequence, with the bound in the row
 * of uid_bound, which also names the boot that last settled the folder. SeedBound writes that row
 * and has to run first, since the other operations fail without it. Settle moves both numbers past
 * what an earlier boot may have given; HasRoom and MakeRoom look at the bound and raise it before
 * UIDs are given, and CheckBelowBound compares again afterwards.
 */
#include "plugin_mailstorage_maildir/uids/bound.h"

#include <algorithm>
#include <fstream>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uuid.h"
#include "plugin_mailstorage_maildir/sql/query.h"

namespace vorn::plugin_mailstorage_maildir::uids {
namespace {

using commerr::Error;

const Error ErrNoBound = commerr::New("the index holds no UID bound");

struct bound {
  uint64_t given = 0;  // the highest UID given so far
  // Exclusive: with 129 here the last UID that may be given is 128.
  uint64_t below = 0;
  std::string boot;
};

// The inner select yields null while sqlite_sequence has no row for 'info', so `given` reads as 0
// then. A missing uid_bound row is an error, not a bound of 0.
commerr::Result<bound> readBound(sqlite3* conn) {
  bound b;
  auto found = sql::QueryRow(
      conn,
      "select (select seq from sqlite_sequence where name = 'info'), below, "
      "boot from uid_bound",
      [&](const sqlitedb::Run& run) {
        b.given = static_cast<uint64_t>(run.Int(0).value_or(0));
        b.below = static_cast<uint64_t>(run.Int(1).value_or(0));
        b.boot = run.Text(2).value_or("");
      });
  if (!found) return commerr::Fail(commerr::Trace(found.error()));
  if (!*found) return commerr::Fail(commerr::Trace(ErrNoBound));
  return b;
}

// Only a settling names the boot: a bound moved in a boot that has not
// settled the folder yet leaves the folder to be settled still.
Error setBound(sqlite3* conn, uint64_t below, bool settled) {
  if (settled) {
    return sql::Exec(conn, "update uid_bound set below = ?, boot = ?",
                     static_cast<int64_t>(below), BootId());
  }
  return sql::Exec(conn, "update uid_bound set below = ?",
                   static_cast<int64_t>(below));
}

// Moves the highest UID given, which SQLite keeps for the autoincrement
// key and a folder without rows yet does not hold.
Error setGiven(sqlite3* conn, uint64_t given) {
  if (Error err = sql::Exec(
          conn, "update sqlite_sequence set seq = ? where name = 'info'",
          static_cast<int64_t>(given))) {
    return err;
  }
  // No row was updated, so the folder has no sequence row yet and one is inserted.
  if (sqlite3_changes64(conn) > 0) return {};
  return sql::Exec(conn,
                   "insert into sqlite_sequence(name, seq) values('info', ?)",
                   static_cast<int64_t>(given));
}

// The last of the `need` UIDs must itself stay under the bound: with given 10 and below 14, 3 fit
// and 4 do not.
bool hasRoom(const bound& b, uint64_t need) { return b.given + need < b.below; }

std::string readBootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  if (in >> id && !id.empty()) return id;
  // Without the kernel's name every process counts as a boot of its own:
  // each settles the folders it opens once.
  auto own = helpers::NewUUIDHex();
  return "process-" + (own ? *own : std::string("unknown"));
}

}  // namespace

const Error ErrBeyondBound =
    commerr::New("a UID was given beyond the folder's bound");

Error SeedBound(sqlite3* conn) {
  return sql::Exec(conn,
                   "insert into uid_bound(below, boot) values(coalesce((select "
                   "seq from sqlite_sequence where name = 'info'), 0) + 1, ?)",
                   BootId());
}

const std::string& BootId() {
  // Read once per process: a made-up name would differ at each reading, and the folder would be
  // settled again and again.
  static const std::string id = readBootId();
  return id;
}

bool IsBeyondBound(const Error& err) {
  return err && commerr::Is(err, ErrBeyondBound);
}

Error Settle(sqlite3* conn) {
  auto seen = readBound(conn);
  if (!seen) return commerr::Trace(seen.error());
  // A cheap look first, to spare the flushed transaction; it is repeated inside, because another
  // connection may settle the folder in between.
  if (seen->boot == BootId()) return {};
  Error err = sql::InFlushedTransaction(conn, [&]() -> Error {
    auto now = readBound(conn);
    if (!now) return now.error();
    if (now->boot == BootId()) return {};
    // Everything under the old bound may have been given, so the highest becomes below - 1; the
    // inner max keeps a bound of 0 from wrapping round. With given 40 and below 169, given becomes
    // 168 and the new bound 297.
    const uint64_t given =
        std::max(now->given, std::max<uint64_t>(now->below, 1) - 1);
    if (given != now->given) {
      if (Error err = setGiven(conn, given)) return err;
    }
    return setBound(conn, given + 1 + kUidsAhead, true);
  });
  return err ? commerr::Trace(err) : Error();
}

commerr::Result<bool> HasRoom(sqlite3* conn, uint64_t need) {
  auto now = readBound(conn);
  if (!now) return commerr::Fail(commerr::Trace(now.error()));
  return hasRoom(*now, need);
}

Error MakeRoom(sqlite3* conn, uint64_t need) {
  auto now = readBound(conn);
  if (!now) return commerr::Trace(now.error());
  if (hasRoom(*now, need)) return {};
  // With given 10 and need 3 the bound becomes 141: after those 3, another 127 fit before it has
  // to move again.
  return setBound(conn, now->given + need + kUidsAhead, false);
}

Error CheckBelowBound(sqlite3* conn) {
  auto now = readBound(conn);
  if (!now) return commerr::Trace(now.error());
  return now->given < now->below ? Error() : commerr::Trace(ErrBeyondBound);
}

}  // namespace vorn::plugin_mailstorage_maildir::uids
