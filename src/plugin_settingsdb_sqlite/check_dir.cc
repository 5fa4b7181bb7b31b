#include "plugin_settingsdb_sqlite/check_dir.h"

#include <sqlite3.h>
#include <unistd.h>

#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/sqlitedb/open.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

commerr::Error Refuse(const std::string& need) {
  return commerr::Refuse(kDatabaseDirLabel, need);
}

// Whether the file at `path` reads as an SQLite database: opened read-only
// so that the check itself never changes it.
bool Opens(const std::string& path) {
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master", nullptr,
                      nullptr, nullptr);
  }
  sqlite3_close_v2(conn);
  return rc == SQLITE_OK;
}

// Whether the server can open the database at `path` for writing, as its
// start does: a file of another owner, a read-only one, or one on a
// read-only mount opens only for reading, and the start then fails.
bool OpensForWriting(const std::string& path) {
  auto conn = sqlitedb::OpenExisting(path);
  if (!conn) return false;
  sqlite3_close_v2(*conn);
  return true;
}

}  // namespace

commerr::Result<bool> checkDatabaseDir(const std::string& dir) {
  // The store makes no directory: the chosen one must be there, and one the
  // server can write whatever it holds. A database there may still open
  // for reading (one in rollback-journal mode does), but the server's
  // shared open refuses a database it can only read, and a start that
  // cannot open it stops the server. So does one whose own file it cannot
  // write in a directory it can.
  const helpers::DirFault fault =
      helpers::CheckDataDir(dir, /*must_exist=*/true);
  if (fault != helpers::DirFault::kNone) {
    return commerr::Fail(Refuse(std::string(helpers::DirFaultNeed(fault))));
  }
  const std::string path = settingsDbPath(dir);
  if (::access(path.c_str(), F_OK) != 0) return false;
  if (!Opens(path)) {
    return commerr::Fail(
        Refuse("файл БД параметров в каталоге не открывается"));
  }
  if (!OpensForWriting(path)) {
    return commerr::Fail(
        Refuse("сервер не может писать в файл БД параметров в этом каталоге"));
  }
  return true;
}

}  // namespace vorn::plugin_settingsdb_sqlite
