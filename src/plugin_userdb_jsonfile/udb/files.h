// Directory creation for the database files.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_userdb_jsonfile::udb {

// Creates `dir` with every missing parent, each with mode `mode` (before the
// process's file-creation mask). An existing directory is left as it is.
commerr::Error MkdirAll(const std::string& dir, unsigned mode);

}  // namespace vorn::plugin_userdb_jsonfile::udb
