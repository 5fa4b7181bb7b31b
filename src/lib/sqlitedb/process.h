// Settings of SQLite that hold for the whole process; they take effect only
// when made before the first database is opened.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

// Makes each connection's page cache take its pages one at a time, as they
// are read, instead of a first block of twenty (some 85 KB) per connection:
// a server holds a connection open for every idle mailbox session, and most
// of them read only a few pages.
commerr::Error LeanPageCache();

}  // namespace vorn::sqlitedb
