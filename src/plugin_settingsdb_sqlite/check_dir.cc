#include "plugin_settingsdb_sqlite/check_dir.h"

#include <sqlite3.h>
#include <unistd.h>

#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/sqlitedb/open.h"
#include "plugin_settingsdb_sqlite/db_content.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

commerr::Error Refuse(const std::string& need) {
  return commerr::Refuse(kDatabaseDirLabel, need);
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
  // Opened as the start opens it, for writing: a file of another owner, a
  // read-only one, or one on a read-only mount opens only for reading, and
  // the start then fails. Nothing is written: the start's own check only
  // reads.
  auto conn = sqlitedb::OpenExisting(path);
  if (!conn) {
    return commerr::Fail(
        Refuse("сервер не может писать в файл БД параметров в этом каталоге"));
  }
  sqlite3_busy_timeout(*conn, kBusyTimeoutMs);
  auto check = InspectDb(*conn);
  sqlite3_close_v2(*conn);
  if (!check) return commerr::Fail(commerr::Trace(check.error()));
  if (auto need = DbContentNeed(check->content); !need.empty()) {
    return commerr::Fail(Refuse(std::string(need)));
  }
  // A file with no tables yet, a file of no bytes among them, is a new
  // database to the start, which fills it with the first-run settings.
  return check->content == DbContent::kSettings;
}

}  // namespace vorn::plugin_settingsdb_sqlite
