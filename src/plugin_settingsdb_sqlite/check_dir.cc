#include "plugin_settingsdb_sqlite/check_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "lib/sqlitedb/read_only.h"
#include "plugin_settingsdb_sqlite/db_content.h"
#include "plugin_settingsdb_sqlite/sqlite_backend.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"

namespace vorn::plugin_settingsdb_sqlite {
namespace {

// A lock that another program's commit holds for a moment is waited for;
// one that stays longer is the database in use.
constexpr std::chrono::milliseconds kInUseWait{250};

commerr::Error Refuse(std::string_view need) {
  return commerr::Refuse(kDatabaseDirLabel, std::string(need));
}

}  // namespace

commerr::Result<bool> checkDatabaseDir(const std::string& dir) {
  // The store makes no directory: the chosen one must be there, and one the
  // server can write whatever it holds. A database there may still open
  // for reading (one in rollback-journal mode does), but the server's
  // shared open refuses a database it can only read, and a start that
  // cannot open it stops the server.
  const helpers::DirFault fault =
      helpers::CheckDataDir(dir, /*must_exist=*/true);
  if (fault != helpers::DirFault::kNone) {
    return commerr::Fail(Refuse(helpers::DirFaultNeed(fault)));
  }
  // The file the start opens, a link followed to where it leads. There the
  // start makes the file when it is missing, and the journal files beside
  // it in any case.
  auto path = helpers::ResolvePath(settingsDbPath(dir));
  if (!path && commerr::Errno(path.error()) == ELOOP) {
    return commerr::Fail(
        Refuse("файл БД параметров в этом каталоге — ссылка, которая ведёт "
               "по кругу"));
  }
  if (!path || helpers::CheckDataDir(helpers::DirOf(*path), true) !=
                   helpers::DirFault::kNone) {
    return commerr::Fail(
        Refuse("файл БД параметров в этом каталоге — ссылка туда, где сервер "
               "не может вести БД параметров"));
  }
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("stat " + *path, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return commerr::Fail(
        Refuse("на месте файла БД параметров в этом каталоге — не файл"));
  }
  // The start opens it for writing: a file of another owner, a read-only
  // one, or one on a read-only mount opens only for reading, and the start
  // then fails.
  if (::faccessat(AT_FDCWD, path->c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    return commerr::Fail(
        Refuse("сервер не может писать в файл БД параметров в этом каталоге"));
  }
  // Read as the start reads it, through a connection that changes nothing:
  // the choice is not made yet, and the file may be another program's.
  auto conn = sqlitedb::OpenReadOnly(*path, kInUseWait);
  if (!conn) return commerr::Fail(commerr::Trace(conn.error()));
  auto check = InspectDb(*conn);
  commerr::Result<bool> writer =
      check ? sqlitedb::WriterPresent(*conn, kInUseWait) : false;
  sqlite3_close_v2(*conn);
  if ((!check && commerr::Is(check.error(), ErrDbInUse)) ||
      (writer && *writer)) {
    return commerr::Fail(
        Refuse("файл БД параметров в этом каталоге сейчас занят другой "
               "программой: он заблокирован или в него идёт запись. "
               "Повторите позже"));
  }
  if (!check) return commerr::Fail(commerr::Trace(check.error()));
  if (!writer) return commerr::Fail(commerr::Trace(writer.error()));
  if (auto need = DbContentNeed(check->content); !need.empty()) {
    return commerr::Fail(Refuse(need));
  }
  // A file with no tables yet, a file of no bytes among them, is a new
  // database to the start, which fills it with the first-run settings.
  return check->content == DbContent::kSettings;
}

}  // namespace vorn::plugin_settingsdb_sqlite
