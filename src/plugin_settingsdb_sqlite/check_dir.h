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
// one there (false): no file, or a database with no tables. Anything the
// start would fail on (InspectDb: a damaged file, another program's
// database) is a refusal of the form's field (commerr::RefusalText) saying
// what is wrong.
commerr::Result<bool> checkDatabaseDir(const std::string& dir);

}  // namespace vorn::plugin_settingsdb_sqlite
