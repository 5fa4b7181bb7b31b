#include "plugin_mailstorage_maildir/info/info.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::mdir::info {
namespace {

using commerr::Error;

// An ignored insert would still raise the highest UID given, and with it
// UIDNEXT, so a known mid is not inserted at all.
Error insertInfo(const context::Context&, const std::string& mid, int64_t time,
                 int64_t size, sqlite3* conn) {
  return sql::InSavepoint(conn, [&]() -> Error {
    auto known =
        sql::QueryInt(conn, "select count(*) from info where mid = ?", mid);
    if (!known) return known.error();
    if (*known > 0) return {};
    return sql::Exec(conn,
                     "insert or ignore into info(mid, time, size) "
                     "values(?, ?, ?)",
                     mid, time, size);
  });
}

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
  return *found ? std::optional<Info>(row) : std::nullopt;
}

// The Unix seconds that a mid begins with.
commerr::Result<int64_t> MidTime(const std::string& mid) {
  std::string_view seconds = std::string_view(mid).substr(0, mid.find('.'));
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (ec != std::errc() || end != seconds.data() + seconds.size()) {
    return commerr::Fail(commerr::New(
        "message name does not begin with a time: " + std::string(seconds)));
  }
  return value;
}

}  // namespace

commerr::Result<uint64_t> AddInfo(const context::Context& ctx,
                                  const std::string& mid, int64_t time,
                                  int64_t size, sqlite3* conn) {
  if (Error err = insertInfo(ctx, mid, time, size, conn)) {
    return commerr::Fail(commerr::Trace(err));
  }
  auto uid = sql::QueryInt(conn, "select uid from info where mid = ?", mid);
  if (!uid) return commerr::Fail(commerr::Trace(uid.error()));
  return static_cast<uint64_t>(*uid);
}

Error DelInfo(const context::Context&, const std::string& mid, sqlite3* conn) {
  Error err = sql::InSavepoint(conn, [&] {
    return sql::Exec(conn, "delete from info where mid = ?", mid);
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

}  // namespace vorn::mdir::info
