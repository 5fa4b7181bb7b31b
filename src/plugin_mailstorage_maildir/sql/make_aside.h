// Making a folder database that is not there yet, with two syncs in all.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::sql {

// When no file is at `path`, `build` fills a new database in a file beside
// it, inside one savepoint and with no sync on the way; that file is then
// synced once, renamed to `path` and the directory synced. A crash leaves
// either no database or a whole one, never a part. When another opening
// put a database at `path` first, that one stays and this one goes. The
// database is left in write-ahead mode, as every opening expects.
commerr::Error MakeAside(const std::string& path,
                         const std::function<commerr::Error(sqlite3*)>& build);

}  // namespace vorn::plugin_mailstorage_maildir::sql
