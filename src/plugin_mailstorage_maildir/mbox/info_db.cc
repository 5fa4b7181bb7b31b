#include "plugin_mailstorage_maildir/mbox/info_db.h"

#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/journal/journal.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/make_aside.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/sql/system.h"
#include "plugin_mailstorage_maildir/sql/vacuum.h"
#include "plugin_mailstorage_maildir/uids/bound.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;

// The schema, in the order of creation. The indexes on the sequence map let
// a UID or a sequence number find its row, and a deleted message its map
// row, without reading the whole map; "if not exists" adds them to indexes
// made before them.
constexpr std::string_view kInfoTables[] = {
    R"(create table if not exists system (
         uidvalidity integer not null,
         vacuum_time integer not null))",
    R"(create table if not exists info (
         uid integer primary key autoincrement,
         mid text not null,
         time integer not null,
         size integer not null,
         unique(uid, mid)))",
    "create unique index if not exists idx_info_mid on info(mid)",
    R"(create table if not exists num_uid_status_cache (
         msg_count integer default 0,
         uid_next integer default 1,
         unique(msg_count, uid_next)))",
    R"(create table if not exists num_uid_map (
         num integer not null,
         uid integer not null,
         constraint fk_info foreign key (uid) references info(uid)
           on delete cascade))",
    "create index if not exists idx_num_uid_map_uid on num_uid_map(uid)",
    "create index if not exists idx_num_uid_map_num on num_uid_map(num)",
    R"(create table if not exists structure (
         id integer primary key,
         info_id integer unique,
         short text,
         full text,
         constraint fk_info foreign key (info_id) references info(uid)
           on delete cascade))",
    R"(create table if not exists envelope (
         id integer primary key,
         info_id integer unique,
         data text,
         constraint fk_info foreign key (info_id) references info(uid)
           on delete cascade))",
    // The text SUBJECT searches (see msg::SetMsgSubject), so that a search
    // reads no message file.
    R"(create table if not exists subject (
         info_id integer primary key,
         text text not null,
         constraint fk_info foreign key (info_id) references info(uid)
           on delete cascade))",
    R"(create table if not exists flags (
         id integer primary key,
         sign text not null,
         name text not null))",
    // One row: the count of message rows ever added or removed, which tells
    // every connection at the cost of one lookup whether the rows changed.
    "create table if not exists info_version (version integer not null)",
    // One row: UIDs are given only below `below` (see uids/bound.h), which
    // the folder's first opening in boot `boot` of the machine settled.
    R"(create table if not exists uid_bound (
         below integer not null,
         boot text not null))",
    // One row: the bytes and the number of the message rows, as of the
    // index version `version` (see info_version): the writers of rows
    // (info/info.h) change it in the transaction that changes the rows, so
    // that a quota check reads one row instead of summing them all. A row
    // of another version (rows changed by a writer that does not keep it)
    // is not trusted, and the rows are summed instead (sql::MboxUsage).
    R"(create table if not exists info_usage (
         bytes integer not null,
         messages integer not null,
         version integer not null))",
    // One row: the version of the reading of messages that made the texts
    // cached in `envelope`, `structure` and `subject` (kTextsReader).
    "create table if not exists texts_reader (version integer not null)",
};

// Counts the usage rows that stand for the rows as they are.
constexpr std::string_view kUsageOfRowsSql =
    "select count(*) from info_usage u, info_version v "
    "where u.version = v.version";

// A fresh UIDVALIDITY: pseudo-random, never 0 (which IMAP does not allow),
// from a generator seeded anew in every process.
uint32_t NewUidValidity() {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  uint32_t value = 0;
  while (value == 0) value = static_cast<uint32_t>(gen());
  return value;
}

Error createInfoTables(const context::Context&, sqlite3* conn) {
  return sql::InSavepoint(conn, [&]() -> Error {
    for (std::string_view statement : kInfoTables) {
      if (Error err = sqlitedb::ExecOnce(conn, statement)) return err;
    }
    return {};
  });
}

// Runs `seed` inside a savepoint when `table` has no row.
template <typename Seed>
Error SeedWhenEmpty(sqlite3* conn, std::string_view count_sql, Seed&& seed) {
  return sql::InSavepoint(conn, [&]() -> Error {
    auto rows = sql::QueryInt(conn, count_sql);
    if (!rows) return rows.error();
    return *rows == 0 ? seed() : Error();
  });
}

Error initSystem(const context::Context&, sqlite3* conn) {
  return SeedWhenEmpty(conn, "select count(*) from system", [&] {
    return sql::Exec(conn,
                     "insert into system(uidvalidity, vacuum_time) "
                     "values(?, ?)",
                     static_cast<int64_t>(NewUidValidity()),
                     static_cast<int64_t>(std::time(nullptr)));
  });
}

Error initUidNumStatusCache(const context::Context&, sqlite3* conn) {
  return SeedWhenEmpty(conn, "select count(*) from num_uid_status_cache", [&] {
    return sql::Exec(conn, "insert into num_uid_status_cache default values");
  });
}

Error initInfoVersion(const context::Context&, sqlite3* conn) {
  return SeedWhenEmpty(conn, "select count(*) from info_version", [&] {
    return sql::Exec(conn, "insert into info_version(version) values(0)");
  });
}

Error initFlags(const context::Context&, sqlite3* conn) {
  return SeedWhenEmpty(conn, "select count(*) from flags", [&]() -> Error {
    for (const DefaultFlag& flag : defaultFlags) {
      if (Error err =
              sql::Exec(conn, "insert into flags(sign, name) values (?, ?)",
                        flag.sign, flag.name)) {
        return err;
      }
    }
    return {};
  });
}

// The usage row of the rows' version. An index made before the row gets it
// from its rows, and so does one whose row lags the rows (left by a writer
// that keeps no usage), which every reading would otherwise sum again.
Error initUsage(const context::Context& ctx, sqlite3* conn) {
  return SeedWhenEmpty(conn, kUsageOfRowsSql,
                       [&] { return sql::RecountUsage(ctx, conn); });
}

// Texts that another reading of messages made may split a message
// elsewhere than the sections read now: they go, and each is made again
// when it is next asked for, so that opening costs no reading of files.
Error initTextsReader(const context::Context&, sqlite3* conn) {
  return sql::InSavepoint(conn, [&]() -> Error {
    auto current = sql::QueryInt(
        conn, "select count(*) from texts_reader where version = ?",
        kTextsReader);
    if (!current) return current.error();
    if (*current == 1) return {};
    for (std::string_view statement :
         {"delete from envelope", "delete from structure",
          "delete from subject", "delete from texts_reader"}) {
      if (Error err = sqlitedb::ExecOnce(conn, statement)) return err;
    }
    return sql::Exec(conn, "insert into texts_reader(version) values(?)",
                     kTextsReader);
  });
}

Error initUidBound(const context::Context&, sqlite3* conn) {
  return SeedWhenEmpty(conn, "select count(*) from uid_bound",
                       [&] { return uids::SeedBound(conn); });
}

// The name of the table or index that `statement` of kInfoTables makes.
std::string_view createdName(std::string_view statement) {
  constexpr std::string_view kMark = "if not exists ";
  statement.remove_prefix(statement.find(kMark) + kMark.size());
  return statement.substr(0, statement.find_first_of(" ("));
}

// Whether the index has the whole schema and the rows its opening seeds,
// as every opening but the first finds it: then opening takes no write
// lock, which the stores of a busy folder hold most of the time.
bool schemaComplete(sqlite3* conn) {
  std::string names;
  for (std::string_view statement : kInfoTables) {
    names += names.empty() ? "'" : ",'";
    names += createdName(statement);
    names += "'";
  }
  // A table that is missing fails the query, which answers no.
  auto complete = sql::QueryInt(
      conn, "select (select count(*) from sqlite_master where name in (" +
                names + ")) = " + std::to_string(std::size(kInfoTables)) +
                " and exists(select 1 from system)"
                " and exists(select 1 from num_uid_status_cache)"
                " and exists(select 1 from flags)"
                " and exists(select 1 from info_version)"
                " and exists(select 1 from uid_bound)"
                " and (select count(*) from texts_reader where version = " +
                std::to_string(kTextsReader) +
                ") = 1"
                " and (" +
                std::string(kUsageOfRowsSql) + ") = 1");
  return complete && *complete == 1;
}

// The tables of a new index and the rows its opening seeds.
Error buildInfoDB(const context::Context& ctx, sqlite3* conn) {
  using Step = Error (*)(const context::Context&, sqlite3*);
  for (Step step :
       {Step(createInfoTables), Step(initSystem), Step(initUidNumStatusCache),
        Step(initFlags), Step(initInfoVersion), Step(initUidBound),
        Step(initUsage), Step(initTextsReader)}) {
    if (Error err = step(ctx, conn)) return err;
  }
  return {};
}

}  // namespace

Error enableFK(const context::Context&, sqlite3* conn) {
  Error err = sqlitedb::ExecOnce(conn, "PRAGMA foreign_keys = on;");
  return err ? commerr::Trace(err) : Error();
}

std::string indexPath(const std::string& dir) {
  return helpers::CleanPath(dir + "/" + std::string(kInfoDBName));
}

commerr::Result<sqlite3*> OpenInfoDB(const context::Context& ctx,
                                     const std::string& dir) {
  auto conn = sql::Open(indexPath(dir), false);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  // The message files are what a store makes safe, before its row: a
  // commit of the index does not wait for the disk, as its log reaches it
  // at the next checkpoint. A crash of the machine may take back the last
  // commits; the next check indexes their files again, under UIDs that the
  // bound (uids/bound.h) keeps from being given twice. A crash of the
  // process loses nothing.
  Error err = enableFK(ctx, *conn);
  if (!err) err = sqlitedb::ExecOnce(*conn, "PRAGMA synchronous = NORMAL;");
  if (err) {
    sql::Close(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  return conn;
}

commerr::Result<sqlite3*> GetInfoDB(const context::Context& ctx,
                                    const std::string& dir, bool create) {
  // A new index is made aside: building it in place with every sync took
  // nine of them, and a new mailbox makes six indexes.
  if (create) {
    if (Error err = sql::MakeAside(indexPath(dir), [&](sqlite3* conn) {
          return buildInfoDB(ctx, conn);
        })) {
      return commerr::Fail(commerr::Trace(err));
    }
  }
  auto conn = OpenInfoDB(ctx, dir);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  if (!schemaComplete(*conn)) {
    // An index made before its newer tables, or left short: completed in
    // one transaction.
    Error err =
        sql::InSavepoint(*conn, [&] { return buildInfoDB(ctx, *conn); });
    if (err) {
      sql::Close(*conn);
      return commerr::Fail(commerr::Trace(err));
    }
  }
  if (Error err = uids::Settle(*conn)) {
    sql::Close(*conn);
    return commerr::Fail(commerr::Trace(err));
  }
  // A disk too full to compact must not make the mailbox unreadable.
  if (Error err = sql::InfoVacuum(ctx, *conn)) journal::Debug(ctx, err);
  return conn;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
