// The check of a directory chosen for the settings database, made before
// the choice is stored: a start that cannot open the database stops the
// server, and every later start with it.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_settingsdb_sqlite {

// Whether the absolute directory `dir`, which the server must be able to
// write, already holds the server's settings database, one that the server
// can open for writing (true), or none, so that the start would make a new
// one there (false): no file, a link to a missing one in a directory the
// server can write, or a database with nothing in it. Anything the start
// would fail on or read wrongly (InspectDb: a damaged file, another
// program's database, values the start cannot take; a link that leads
// round or to a place the server cannot keep the database in), and a
// database another program holds locked or writes, is a refusal of the
// form's field (commerr::RefusalText) saying what is wrong. Reads the file
// without changing it, or any file beside it.
commerr::Result<bool> checkDatabaseDir(const std::string& dir);

}  // namespace vorn::plugin_settingsdb_sqlite
