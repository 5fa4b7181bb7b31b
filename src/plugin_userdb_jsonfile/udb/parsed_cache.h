// Parsed copies of database files. Every operation reads its database
// afresh, and parsing a large file costs far more than an answer, so the
// parsed copy of a file is kept and used again while the file keeps its
// identity (device, inode, size, modification and change times). Saves
// replace the file by renaming a new one over it, so every save gives the
// file a new identity and the next read parses the new content.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_userdb_jsonfile/structs/structs.h"

namespace vorn::plugin_userdb_jsonfile::udb {

// The database in the file at `path`, exactly as a fresh parse of the file
// as opened now would give it. A failure to open, read or decode is
// returned traced; a failure to close is a debug line. `seen`, a stat of
// `path` that the caller has just made, answers a kept copy of the same
// identity without opening the file.
commerr::Result<std::shared_ptr<const structs::JsonDB>> ReadParsed(
    const context::Context& ctx, const std::string& path,
    const struct stat* seen = nullptr);

}  // namespace vorn::plugin_userdb_jsonfile::udb
