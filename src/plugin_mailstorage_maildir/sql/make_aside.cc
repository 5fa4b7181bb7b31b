#include "plugin_mailstorage_maildir/sql/make_aside.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/open.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_mailstorage_maildir/sql/conn.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::sql {
namespace {

using commerr::Error;

// Opens `path` with `flags` and syncs it.
Error syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return commerr::Trace(commerr::FromErrno("open " + path, errno));
  const int synced = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (synced != 0) {
    return commerr::Trace(commerr::FromErrno("fsync " + path, e));
  }
  return {};
}

// Fills the database at `building` and closes it, with no sync.
Error fill(const std::string& building,
           const std::function<Error(sqlite3*)>& build) {
  auto conn = sqlitedb::OpenPlain(building, SQLITE_OPEN_NOMUTEX);
  if (!conn) return commerr::Trace(conn.error());
  Error err = sqlitedb::ExecOnce(*conn, "PRAGMA journal_mode = MEMORY;");
  if (!err) err = sqlitedb::ExecOnce(*conn, "PRAGMA synchronous = OFF;");
  if (!err) err = InSavepoint(*conn, [&] { return build(*conn); });
  if (!err) err = sqlitedb::ExecOnce(*conn, "PRAGMA journal_mode = WAL;");
  if (Error closed = Close(*conn); closed && !err) err = closed;
  return err;
}

}  // namespace

Error MakeAside(const std::string& path,
                const std::function<Error(sqlite3*)>& build) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
  // Each opening builds in a file of its own: threads and processes may
  // open the same new folder at once.
  static std::atomic<uint64_t> made = 0;
  const std::string building =
      fmt::format("{}.{}.{}.new", path, ::getpid(), made++);
  auto removed = [&](Error err) {
    ::unlink(building.c_str());
    return err;
  };
  // A file of that name can only be left by a process that had this one's
  // ID and stopped while building: it is no start.
  ::unlink(building.c_str());
  if (Error err = fill(building, build)) return removed(commerr::Trace(err));
  if (Error err = syncPath(building, O_RDONLY)) return removed(err);
  if (::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, path.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int e = errno;
    removed({});
    if (e == EEXIST) return {};
    return commerr::Trace(commerr::FromErrno("rename " + building, e));
  }
  const size_t slash = path.rfind('/');
  return syncPath(slash == std::string::npos ? "." : path.substr(0, slash),
                  O_RDONLY | O_DIRECTORY);
}

}  // namespace vorn::plugin_mailstorage_maildir::sql
