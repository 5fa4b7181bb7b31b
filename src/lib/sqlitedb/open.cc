#include "lib/sqlitedb/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {
namespace {

// Makes the file `path` with owner-only access: false when there is an
// entry of that name already (a link too, which is not followed).
Result<bool> MakeNew(const std::string& path) {
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return commerr::Fail(commerr::FromErrno("open " + path, errno));
  }
  ::close(fd);
  return true;
}

// Creates the file with owner-only access unless it exists. An existing
// file is never opened here: closing a descriptor of a file drops every
// lock this process holds on it, those of the connections already open on
// it among them, and another process could then take the database for
// unused and remove its journal under them. A link that leads to no file
// yet is followed to where it leads, where SQLite would otherwise make the
// file with the default mode, readable by others.
Error CreatePrivate(const std::string& path) {
  auto made = MakeNew(path);
  if (!made) return made.error();
  struct stat st;
  if (*made || ::stat(path.c_str(), &st) == 0 || errno != ENOENT) return {};
  auto target = helpers::ResolvePath(path);
  if (!target) return target.error();
  made = MakeNew(*target);
  return made ? Error() : made.error();
}

// Opens `path`, a plain path, with `flags` beside SQLITE_OPEN_READWRITE.
Result<sqlite3*> openPath(const std::string& path, int flags) {
  auto named = PlainPath(path);
  if (!named) return commerr::Fail(named.error());
  const std::string& plain = *named;
  if (flags & SQLITE_OPEN_CREATE) {
    if (Error err = CreatePrivate(plain)) return commerr::Fail(err);
  }
  // SQLite opens the file read-only when it cannot open it for writing,
  // whatever the reason: also when it was not there yet and another thread
  // put it there between SQLite's two tries. Every store here writes, so
  // such a connection is closed and the file opened again; one that opens
  // read-only twice cannot be written.
  for (int tries = 1;; ++tries) {
    sqlite3* conn = nullptr;
    int rc = sqlite3_open_v2(plain.c_str(), &conn,
                             SQLITE_OPEN_READWRITE | flags, nullptr);
    if (rc != SQLITE_OK) {
      Error err = LastError(conn);
      // A file that is not there fails as a failed open(2) does.
      if (!(flags & SQLITE_OPEN_CREATE) &&
          sqlite3_system_errno(conn) == ENOENT) {
        err = commerr::FromErrno("open " + path, ENOENT);
      }
      sqlite3_close_v2(conn);
      return commerr::Fail(err);
    }
    if (sqlite3_db_readonly(conn, "main") != 1) return conn;
    sqlite3_close_v2(conn);
    if (tries == 2) {
      return commerr::Fail(commerr::FromErrno("open " + path, EACCES));
    }
  }
}

}  // namespace

Result<std::string> PlainPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return commerr::Fail(commerr::New("database path contains a NUL byte"));
  }
  return path.starts_with('/') ? path : "./" + path;
}

Result<sqlite3*> OpenPlain(const std::string& path, int flags) {
  return openPath(path, SQLITE_OPEN_CREATE | flags);
}

Result<sqlite3*> OpenExisting(const std::string& path, int flags) {
  return openPath(path, flags);
}

}  // namespace vorn::sqlitedb
