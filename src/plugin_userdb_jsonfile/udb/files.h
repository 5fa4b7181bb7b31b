// Directory creation and whole-file replacement for the database files.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::jsonudb::udb {

// Creates `dir` with every missing parent, each with mode `mode` (before the
// process's file-creation mask). An existing directory is left as it is.
commerr::Error MkdirAll(const std::string& dir, unsigned mode);

// Replaces the file at `path` with `text` through a temporary file beside it
// (mode 0600): written, flushed to disk, renamed over `path`, and the
// directory flushed, so that a crash at any moment leaves the old content or
// the new one whole. Callers serialise writers of one path.
commerr::Error ReplaceFile(const std::string& path, const std::string& text);

}  // namespace vorn::jsonudb::udb
