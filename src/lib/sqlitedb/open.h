// Opening an SQLite database file by its plain path.
#pragma once

#include <sqlite3.h>

#include <string>

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

// The text SQLite is given for the file at `path`: always a plain path,
// a relative one anchored at "./", since this SQLite reads a name starting
// with "file:" as a URI with options. A NUL byte, which would cut the path
// short, is refused.
commerr::Result<std::string> PlainPath(const std::string& path);

// Opens (creating when missing, with owner-only access, also where `path`
// is a link that leads to no file yet) the database file at `path`, given
// as PlainPath.
// SQLite gives the -wal and -shm files the mode of the database file.
// `flags` are added to SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE.
commerr::Result<sqlite3*> OpenPlain(const std::string& path, int flags = 0);

// Opens the database file at `path` as OpenPlain does, only when it is
// there: a missing one fails with ENOENT, and nothing is made.
commerr::Result<sqlite3*> OpenExisting(const std::string& path, int flags = 0);

}  // namespace vorn::sqlitedb
