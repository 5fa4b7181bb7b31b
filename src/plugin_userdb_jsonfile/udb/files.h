// Directory and file creation for the database files.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_userdb_jsonfile::udb {

// Creates `dir` with every missing parent, each with mode `mode` (before the
// process's file-creation mask). An existing directory is left as it is.
commerr::Error MkdirAll(const std::string& dir, unsigned mode);

// Writes the empty database of a source at `path` (mode 0600), its
// directory made first (0700), unless a file is there already: the file is
// created exclusively, so that it never replaces a database that someone
// wrote or put back meanwhile. Whether it made the file; an existing file
// is no failure.
commerr::Result<bool> CreateEmptyDB(const std::string& path);

}  // namespace vorn::plugin_userdb_jsonfile::udb
