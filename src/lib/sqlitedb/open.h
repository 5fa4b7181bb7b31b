// Opening an SQLite database file by its plain path.
#pragma once

#include <sqlite3.h>

#include <string>

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

// Opens (creating when missing, with owner-only access) the database file at
// `path`. The text is always a plain path: a relative one is anchored at
// "./", since this SQLite reads a name starting with "file:" as a URI with
// options, and a NUL byte, which would cut the path short, is refused.
// SQLite gives the -wal and -shm files the mode of the database file.
// `flags` are added to SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE.
commerr::Result<sqlite3*> OpenPlain(const std::string& path, int flags = 0);

// Opens the database file at `path` as OpenPlain does, only when it is
// there: a missing one fails with ENOENT, and nothing is made.
commerr::Result<sqlite3*> OpenExisting(const std::string& path, int flags = 0);

}  // namespace vorn::sqlitedb
