// What a database file is to the settings store, read as every start reads
// it before it changes anything: the store fills a database that has no
// tables, works on one that holds its own, and must never write into any
// other. The start and the settings form ask this one question, so that
// the form refuses exactly what would stop the server.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::plugin_settingsdb_sqlite {

enum class DbContent {
  kEmpty,     // no table (a file of no bytes too): the store makes its own
  kSettings,  // the store's own tables, maybe not all of them made yet
  kDamaged,   // not an SQLite database, or one that fails its quick check
  kForeign,   // tables of another program, or the store's lacking a column
};

struct DbCheck {
  DbContent content = DbContent::kEmpty;
  // What makes it damaged or foreign: SQLite's words, or the table at fault.
  std::string detail;
};

// The content of the database open on `conn`. Only reads: a failure to
// read for another cause (a lock held past the connection's wait, an I/O
// error) is an error, not a verdict on the file.
commerr::Result<DbCheck> InspectDb(sqlite3* conn);

// How the settings form words a damaged or foreign content after the
// field's label; "" for the others.
std::string_view DbContentNeed(DbContent content);

// The failure of a start over a damaged or foreign database at `path`; no
// error for the others.
commerr::Error DbContentError(const std::string& path, const DbCheck& check);

}  // namespace vorn::plugin_settingsdb_sqlite
