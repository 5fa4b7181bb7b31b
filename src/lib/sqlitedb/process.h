// Settings of SQLite that hold for the whole process; they take effect only
// when made before the first database is opened.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

// Sets SQLite up for a server process:
// - each connection's page cache takes its pages one at a time, as they are
//   read, instead of a first block of twenty (some 85 KB) per connection: a
//   server holds a connection open for every idle mailbox session, and most
//   of them read only a few pages;
// - no process-wide count of SQLite's memory is kept: keeping it takes one
//   global lock at every allocation of every connection, which serialises
//   threads that work on different databases (the queue's workers, the
//   mailbox sessions).
commerr::Error ConfigureForServer();

}  // namespace vorn::sqlitedb
