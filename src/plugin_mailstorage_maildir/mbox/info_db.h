// Opening a folder's index database, "vorn_info.sqlite3" in the folder's
// directory, and creating what a new one lacks.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

inline constexpr std::string_view kInfoDBName = "vorn_info.sqlite3";

// The index file of the folder directory `dir`.
std::string indexPath(const std::string& dir);

// One row of the flag letters seeded into a new index.
struct DefaultFlag {
  std::string_view sign;
  std::string_view name;
};
inline constexpr DefaultFlag defaultFlags[] = {
    {"D", "\\Draft"},    {"F", "\\Flagged"}, {"P", "$Forwarded"},
    {"R", "\\Answered"}, {"S", "\\Seen"},    {"T", "\\Deleted"},
};

// Opens, and creates when missing, the index of the folder directory `dir`:
// tables, UIDVALIDITY, the sequence map's status row and the default flag
// letters, then compacts it when due. A failed compaction is only written as
// a debug line. Without `create` only an index that is there is opened (and
// completed as one made before its newer tables is): a missing one fails
// with ENOENT. The caller owns the connection (sql::Close).
commerr::Result<sqlite3*> GetInfoDB(const context::Context& ctx,
                                    const std::string& dir, bool create = true);

// Opens the index of `dir` that GetInfoDB made before, without its creation
// steps (they take the write lock) and without compacting: for a folder that
// closed its connection for a while and takes it up again. A missing index
// fails with ENOENT.
commerr::Result<sqlite3*> OpenInfoDB(const context::Context& ctx,
                                     const std::string& dir);

// Switches foreign keys on for `conn`, so that deleting a message row
// deletes what belongs to it.
commerr::Error enableFK(const context::Context& ctx, sqlite3* conn);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
