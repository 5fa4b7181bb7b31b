#include "lib/sqlitedb/open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {
namespace {

Error CreatePrivate(const std::string& path) {
  int fd =
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return commerr::FromErrno("open " + path, errno);
  ::close(fd);
  return {};
}

}  // namespace

Result<sqlite3*> OpenPlain(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) {
    return commerr::Fail(commerr::New("database path contains a NUL byte"));
  }
  std::string plain = path;
  if (!plain.starts_with('/')) plain.insert(0, "./");
  if (Error err = CreatePrivate(plain)) return commerr::Fail(err);
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(plain.c_str(), &conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | flags,
                           nullptr);
  if (rc != SQLITE_OK) {
    Error err = LastError(conn);
    sqlite3_close_v2(conn);
    return commerr::Fail(err);
  }
  return conn;
}

}  // namespace vorn::sqlitedb
