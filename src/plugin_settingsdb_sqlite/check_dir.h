// The check of a directory chosen for the settings database, made before
// the choice is stored: a start that cannot open the database stops the
// server, and every later start with it.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_settingsdb_sqlite {

// Whether the absolute directory `dir`, which the server must be able to
// write, already holds a settings database that the server can open for
// writing (true) or none, so that a new one would be made there (false).
// Anything else is a refusal of the form's field (commerr::RefusalText) saying
// what is wrong.
commerr::Result<bool> checkDatabaseDir(const std::string& dir);

}  // namespace vorn::plugin_settingsdb_sqlite
