#include "lib/sqlitedb/read_only.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/commerr/commerr.h"
#include "lib/sqlitedb/open.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::sqlitedb {
namespace {

using commerr::Fail;

// The lock of the shared index that a writer of a write-ahead database
// holds (the first of its locks, in SQLite's file format).
constexpr int kWalWriteLock = 0;

// The file SQLite reads the main database through. Looked at through
// SQLite's own descriptor: closing another one of the file would drop this
// process's locks on it, those of the server's own connections included.
Result<sqlite3_file*> MainFile(sqlite3* conn) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
          SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return Fail(commerr::New("database file not open"));
  }
  return file;
}

// Whether the database's header says write-ahead mode.
Result<bool> InWalMode(sqlite3_file* file) {
  unsigned char header[100] = {};
  const int rc = file->pMethods->xRead(file, header, sizeof header, 0);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
    return Fail(commerr::New(sqlite3_errstr(rc)));
  }
  return std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 2 &&
         header[19] == 2;
}

// `path` as the path of an SQLite URI, in which "%", "?" and "#" are the
// only bytes read as more than themselves.
std::string UriPath(std::string_view path) {
  std::string out;
  for (const char c : path) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '?':
        out += "%3F";
        break;
      case '#':
        out += "%23";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<sqlite3*> Open(const std::string& name, int flags,
                      std::chrono::milliseconds wait) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(name.c_str(), &conn, SQLITE_OPEN_READONLY | flags,
                      nullptr) != SQLITE_OK) {
    Error err = LastError(conn);
    sqlite3_close_v2(conn);
    return Fail(err);
  }
  // A reader cannot checkpoint; this keeps it from trying as it closes.
  sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(conn, static_cast<int>(wait.count()));
  return conn;
}

// Whether another connection holds the write lock at this moment.
Result<bool> WriteLockHeld(sqlite3_file* file) {
  // A writer of a rollback-journal database holds the file's reserved lock.
  int reserved = 0;
  if (const int rc = file->pMethods->xCheckReservedLock(file, &reserved);
      rc != SQLITE_OK) {
    return Fail(commerr::New(sqlite3_errstr(rc)));
  }
  if (reserved) return true;
  auto wal = InWalMode(file);
  if (!wal || !*wal) return wal;
  // A writer of a write-ahead database holds the shared index's write lock
  // instead, which refuses a shared lock of it at once.
  const int rc = file->pMethods->xShmLock(file, kWalWriteLock, 1,
                                          SQLITE_SHM_LOCK | SQLITE_SHM_SHARED);
  if (rc == SQLITE_BUSY) return true;
  if (rc != SQLITE_OK) return Fail(commerr::New(sqlite3_errstr(rc)));
  file->pMethods->xShmLock(file, kWalWriteLock, 1,
                           SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
  return false;
}

}  // namespace

Result<sqlite3*> OpenReadOnly(const std::string& path,
                              std::chrono::milliseconds wait) {
  auto plain = PlainPath(path);
  if (!plain) return Fail(plain.error());
  auto conn = Open(*plain, 0, wait);
  if (!conn) return conn;
  auto file = MainFile(*conn);
  Result<bool> wal = file ? InWalMode(*file) : Fail(file.error());
  if (!wal) {
    sqlite3_close_v2(*conn);
    return Fail(wal.error());
  }
  if (!*wal) return conn;
  // SQLite's own names: the whole path, every link followed.
  const char* name = sqlite3_db_filename(*conn, "main");
  if (::access(sqlite3_filename_wal(name), F_OK) == 0 || errno != ENOENT) {
    return conn;
  }
  std::string uri = "file:" + UriPath(name) + "?immutable=1";
  sqlite3_close_v2(*conn);
  return Open(uri, SQLITE_OPEN_URI, wait);
}

Result<bool> WriterPresent(sqlite3* conn, std::chrono::milliseconds wait) {
  // Read as it stands, the database has no connection besides this one.
  if (sqlite3_uri_boolean(sqlite3_db_filename(conn, "main"), "immutable", 0)) {
    return false;
  }
  auto file = MainFile(conn);
  if (!file) return Fail(file.error());
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto held = WriteLockHeld(*file);
    if (!held || !*held) return held;
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vorn::sqlitedb
