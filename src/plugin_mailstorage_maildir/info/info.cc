/*
 * Keeps one row per message in the folder index and, beside the rows, a version counter and a
 * usage row with the total bytes and message count. Each function that writes does so inside a
 * savepoint, sums up what it changed and hands the sums to bumpVersion once; a call that changes
 * nothing leaves the version alone. Readers compare RowsKey results to learn whether rows they
 * hold are still current, so a new way of changing rows must move the version too. GetInfo ties
 * the parts together: it looks a message up and, if there is no row, builds one from the file.
 */
#include "plugin_mailstorage_maildir/info/info.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::info {
namespace {

using commerr::Error;

// Every row added or removed moves the version, so that the key alone tells
// any connection whether the rows are the ones it read. The usage row moves
// with it by the rows' `bytes` and `count`, when it was of the version
// before: one that was not stays untrusted.
Error bumpVersion(sqlite3* conn, int64_t bytes, int64_t count) {
  // The usage row has to be updated before info_version, because the condition compares the two.
  // With both at 7, usage goes to 8 here and info_version follows; with usage at 5 the condition
  // matches nothing and its totals stay as they are. In the other order the condition would fail
  // for a usage row that was current.
  if (Error err = sql::Exec(
          conn,
          "update info_usage set bytes = bytes + ?, messages = messages + ?, "
          "version = version + 1 "
          "where version = (select version from info_version limit 1)",
          bytes, count)) {
    return err;
  }
  return sql::Exec(conn, "update info_version set version = version + 1");
}

// The message rows a transaction removed: their number and bytes.
struct Removed {
  int64_t rows = 0;
  int64_t bytes = 0;

  // Moves the version and the usage row by the rows removed, if any.
  Error Account(sqlite3* conn) const {
    // The sums are passed negated, since bumpVersion adds what it is given. With no row removed
    // the version stays, and keys held by readers remain valid.
    return rows > 0 ? bumpVersion(conn, -bytes, -rows) : Error();
  }
};

// Runs `sql`, a delete answering the size of each row it removes, with
// `key`, and adds what it removed to `removed`.
template <typename Key>
Error deleteRows(sqlite3* conn, std::string_view sql, const Key& key,
                 Removed& removed) {
  return sql::QueryRows(
      conn, sql,
      [&](const sqlitedb::Run& run) {
        ++removed.rows;
        // A null size counts as 0 bytes, but its row is still counted.
        removed.bytes += run.Int(0).value_or(0);
        return true;
      },
      key);
}

// An ignored insert would still raise the highest UID given, and with it
// UIDNEXT, so a known mid is not inserted at all.
Error insertInfo(const context::Context&, const std::string& mid, int64_t time,
                 int64_t size, sqlite3* conn) {
  // The lookup, the insert and the version change share one savepoint, so that they belong to one
  // unit of work on the connection.
  return sql::InSavepoint(conn, [&]() -> Error {
    auto known =
        sql::QueryInt(conn, "select count(*) from info where mid = ?", mid);
    if (!known) return known.error();
    // A known mid is a success that leaves its time, its size and the version as they were.
    if (*known > 0) return {};
    if (Error err = sql::Exec(conn,
                              "insert or ignore into info(mid, time, size) "
                              "values(?, ?, ?)",
                              mid, time, size)) {
      return err;
    }
    return bumpVersion(conn, size, 1);
  });
}

}  // namespace

commerr::Result<std::optional<Info>> FindInfo(const std::string& mid,
                                              sqlite3* conn) {
  Info row;
  auto found = sql::QueryRow(
      conn, "select uid, time, size from info where mid = ?",
      [&](const sqlitedb::Run& run) {
        row.Uid = static_cast<uint64_t>(run.Int(0).value_or(0));
        row.Time = run.Int(1).value_or(0);
        row.Size = run.Int(2).value_or(0);
      },
      mid);
  if (!found) return commerr::Fail(found.error());
  // A failed query has been returned above, so an empty optional here means just one thing: there
  // is no row for this mid.
  return *found ? std::optional<Info>(row) : std::nullopt;
}

commerr::Result<int64_t> MidTime(std::string_view mid) {
  // Without a "." find gives npos, and substr then takes the whole name: both "1700000000.5-abc"
  // and "1700000000" yield 1700000000.
  std::string_view seconds = mid.substr(0, mid.find('.'));
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  // The number must fill the whole part before the dot. "12x.5" stops at the x and is refused, as
  // are an empty part, as in ".5-abc", and a value too large for 64 bits.
  if (ec != std::errc() || end != seconds.data() + seconds.size()) {
    return commerr::Fail(commerr::New(
        "message name does not begin with a time: " + std::string(seconds)));
  }
  return value;
}

commerr::Result<Key> RowsKey(const context::Context&, sqlite3* conn) {
  Key key;
  // One statement reads all three values, so they belong to the same state of the database. As
  // scalar subqueries they give null instead of no row when a table has nothing to offer.
  auto found = sql::QueryRow(
      conn,
      "select (select uidvalidity from system limit 1), "
      "(select version from info_version limit 1), "
      "(select seq from sqlite_sequence where name = 'info')",
      [&](const sqlitedb::Run& run) {
        key.validity = static_cast<uint64_t>(run.Int(0).value_or(0));
        key.version = run.Int(1).value_or(0);
        // SQLite records the highest rowid ever given to the table here, also after that row is
        // deleted. Before the first insert there is no entry, which reads as 0 and gives 1 as the
        // next UID.
        key.next = static_cast<uint64_t>(run.Int(2).value_or(0)) + 1;
      });
  if (!found) return commerr::Fail(commerr::Trace(found.error()));
  return key;
}

commerr::Result<std::vector<uint64_t>> AddInfos(const context::Context&,
                                                const std::vector<NewRow>& rows,
                                                sqlite3* conn) {
  std::vector<uint64_t> uids;
  uids.reserve(rows.size());
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    // Both statements are prepared ahead of the loop and used again for each row.
    auto find = sqlitedb::Kept(conn, "select uid from info where mid = ?");
    if (!find) return find.error();
    auto insert = sqlitedb::Kept(
        conn, "insert into info(mid, time, size) values(?, ?, ?)");
    if (!insert) return insert.error();
    int64_t added = 0;
    int64_t bytes = 0;
    for (const NewRow& row : rows) {
      sqlitedb::Run run(*find);
      if (Error err = run.Bind(row.mid)) return err;
      auto known = run.Step();
      if (!known) return known.error();
      // This also catches a mid that occurs twice in `rows`: the second one finds the row just
      // inserted and answers the same UID. Each row adds exactly one entry to `uids`, so the
      // result lines up with the input.
      if (*known) {
        uids.push_back(static_cast<uint64_t>(run.Int(0).value_or(0)));
        continue;
      }
      if (Error err = sqlitedb::Exec(*insert, row.mid, row.time, row.size)) {
        return err;
      }
      // The UID is the table's rowid, and it has to be read before the next insert on this
      // connection replaces it.
      uids.push_back(static_cast<uint64_t>(sqlite3_last_insert_rowid(conn)));
      ++added;
      bytes += row.size;
    }
    // The version moves by one for the whole batch, however many rows were added. Known rows add
    // nothing to either sum.
    return added > 0 ? bumpVersion(conn, bytes, added) : Error();
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return uids;
}

Error DelInfos(const context::Context&, const std::vector<uint64_t>& uids,
               sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    Removed removed;
    for (uint64_t uid : uids) {
      // A UID without a row returns no size and so leaves `removed` as it was; the same holds for
      // a UID listed twice, whose second delete finds nothing.
      if (Error err = deleteRows(conn,
                                 "delete from info where uid = ? "
                                 "returning size",
                                 static_cast<int64_t>(uid), removed)) {
        return err;
      }
    }
    return removed.Account(conn);
  });
  return err ? commerr::Trace(err) : Error();
}

Error SetSizes(const context::Context&,
               const std::vector<std::pair<uint64_t, int64_t>>& sizes,
               sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    // The net change in bytes, which is negative when files shrank.
    int64_t grown = 0;
    // Kept apart from `grown`, because changes can cancel out: +10 and -10 give 0, yet two rows
    // differ and the version has to move.
    bool changed = false;
    for (const auto& [uid, size] : sizes) {
      std::optional<int64_t> was;
      auto found = sql::QueryRow(
          conn, "select size from info where uid = ?",
          [&](const sqlitedb::Run& run) { was = run.Int(0).value_or(0); },
          static_cast<int64_t>(uid));
      if (!found) return found.error();
      // An unset `was` means that the UID has no row. Equal sizes are skipped as well, so
      // repeating a call does not move the version.
      if (!was || *was == size) continue;
      if (Error err = sql::Exec(conn, "update info set size = ? where uid = ?",
                                size, static_cast<int64_t>(uid))) {
        return err;
      }
      grown += size - *was;
      changed = true;
    }
    // The message count stays the same, hence the 0; the version moves although no row was added
    // or removed.
    return changed ? bumpVersion(conn, grown, 0) : Error();
  });
  return err ? commerr::Trace(err) : Error();
}

commerr::Result<uint64_t> AddInfo(const context::Context& ctx,
                                  const std::string& mid, int64_t time,
                                  int64_t size, sqlite3* conn) {
  if (Error err = insertInfo(ctx, mid, time, size, conn)) {
    return commerr::Fail(commerr::Trace(err));
  }
  // The UID is looked up by mid because insertInfo may have inserted nothing, in which case the
  // last insert rowid would belong to some other row.
  auto uid = sql::QueryInt(conn, "select uid from info where mid = ?", mid);
  if (!uid) return commerr::Fail(commerr::Trace(uid.error()));
  return static_cast<uint64_t>(*uid);
}

Error DelInfo(const context::Context&, const std::string& mid, sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    Removed removed;
    if (Error err =
            deleteRows(conn, "delete from info where mid = ? returning size",
                       mid, removed)) {
      return err;
    }
    return removed.Account(conn);
  });
  return err ? commerr::Trace(err) : Error();
}

commerr::Result<Info> GetInfo(const context::Context& ctx,
                              const std::string& mid, const std::string& path,
                              sqlite3* conn) {
  // A known message is only read, without taking the write lock.
  auto known = FindInfo(mid, conn);
  if (!known) return commerr::Fail(commerr::Trace(known.error()));
  if (*known) return **known;

  Info row;
  Error err = sql::InSavepoint(conn, [&]() -> Error {
    // Another connection may have added the row between the first lookup and this savepoint, so
    // the lookup is repeated before anything is made.
    auto again = FindInfo(mid, conn);
    if (!again) return again.error();
    if (*again) {
      row = **again;
      return {};
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      return commerr::FromErrno("stat " + path, errno);
    }
    // The name is parsed before AddInfo is called, so a malformed one leaves no row behind.
    auto time = MidTime(mid);
    if (!time) return time.error();
    auto uid = AddInfo(ctx, mid, *time, st.st_size, conn);
    if (!uid) return uid.error();
    row = Info{.Uid = *uid, .Time = *time, .Size = st.st_size};
    return {};
  });
  if (err) return commerr::Fail(commerr::Trace(err));
  return row;
}

}  // namespace vorn::plugin_mailstorage_maildir::info
