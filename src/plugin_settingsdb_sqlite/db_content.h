// What a database file is to the settings store, read as every start reads
// it before it changes anything: the store fills a database that has no
// tables, works on one that holds its own, and must never write into any
// other. The start and the settings form ask this one question, so that
// the form refuses exactly what would stop the server or be read wrongly.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/sqlitedb/sqlite_stmt.h"

namespace vorn::plugin_settingsdb_sqlite {

enum class DbContent {
  kEmpty,       // nothing in it (a file of no bytes too): the store fills it
  kSettings,    // the store's own, maybe not all of it made yet
  kDamaged,     // not an SQLite database, or one that fails its check
  kForeign,     // another program's, or the store's names for other things
  kUnreadable,  // the store's tables, holding what the start cannot take
};

struct DbCheck {
  DbContent content = DbContent::kEmpty;
  // What makes it damaged, foreign or unreadable: SQLite's words, or what
  // is at fault.
  std::string detail;
};

// A read refused because another connection holds the database: a lock, a
// write under way, a write another program left unfinished.
extern const commerr::Error ErrDbInUse;  // "database is in use"

// The content of the database open on `conn`, read in one read transaction
// (none may be open). Only reads: a failure to read for another cause is an
// error, not a verdict on the file; for a database in use one that
// commerr::Is ErrDbInUse.
commerr::Result<DbCheck> InspectDb(sqlite3* conn);

// The statement that reads the time of the last compaction, and the time
// in the row it gives: the start stops on a row it cannot read so.
inline constexpr std::string_view kVacuumTimeQuery =
    "select vacuum_time from system limit 1";
commerr::Result<int64_t> StoredVacuumTime(sqlitedb::Run& run);

// How the settings form words a damaged, foreign or unreadable content
// after the field's label; "" for the others.
std::string_view DbContentNeed(DbContent content);

// The failure of a start over a damaged, foreign or unreadable database at
// `path`; no error for the others.
commerr::Error DbContentError(const std::string& path, const DbCheck& check);

}  // namespace vorn::plugin_settingsdb_sqlite
