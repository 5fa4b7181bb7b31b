#include "plugin_mailstorage_maildir/sql/savepoint.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::mdir::sql {
namespace {

// One queue per database file that a writer of this process holds or waits
// for; it goes when the last of them is done.
struct gate {
  std::mutex turn;
  int users = 0;
};

std::mutex gatesMu;
std::unordered_map<std::string, gate>& gates() {
  static auto* all = new std::unordered_map<std::string, gate>();
  return *all;
}

}  // namespace

WriterTurn::WriterTurn(sqlite3* conn, Lock lock) {
  if (lock != Lock::kWrite || sqlite3_get_autocommit(conn) == 0) return;
  const char* file = sqlite3_db_filename(conn, "main");
  // An in-memory or temporary database has no other connection.
  if (file == nullptr || *file == '\0') return;
  gate* g;
  {
    std::lock_guard lock(gatesMu);
    g = &gates()[file];
    ++g->users;
  }
  g->turn.lock();
  file_ = file;
}

WriterTurn::~WriterTurn() {
  if (file_.empty()) return;
  std::lock_guard lock(gatesMu);
  auto it = gates().find(file_);
  it->second.turn.unlock();
  if (--it->second.users == 0) gates().erase(it);
}

commerr::Error Savepoint::Begin(sqlite3* conn, Lock lock, bool* outer) {
  *outer = sqlite3_get_autocommit(conn) != 0;
  if (*outer && lock == Lock::kWrite) {
    return sqlitedb::ExecOnce(conn, "BEGIN IMMEDIATE");
  }
  return sqlitedb::ExecOnce(conn, "SAVEPOINT vorn_sp");
}

commerr::Error Savepoint::End(sqlite3* conn, bool outer, commerr::Error err) {
  if (!err) {
    err = sqlitedb::ExecOnce(conn, outer ? "COMMIT" : "RELEASE vorn_sp");
    if (!err) return {};
  }
  if (sqlite3_get_autocommit(conn) != 0) return err;  // already rolled back
  if (outer) {
    sqlitedb::ExecOnce(conn, "ROLLBACK");
  } else {
    sqlitedb::ExecOnce(conn, "ROLLBACK TO vorn_sp");
    sqlitedb::ExecOnce(conn, "RELEASE vorn_sp");
  }
  return err;
}

}  // namespace vorn::mdir::sql
