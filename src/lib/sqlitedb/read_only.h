// Reading an SQLite database file that may belong to another program, or be
// in use by one, without changing it or the files beside it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "lib/commerr/error.h"

namespace vorn::sqlitedb {

// Opens the database file at `path`, a file that is there, for reading
// only, so that reading it and closing the connection leave the file and
// its -journal, -wal and -shm files as they were: nothing is rolled back,
// checkpointed or removed. A write-ahead database whose -wal file is not
// there is whole in its own file, and no connection has it open; it is read
// as it stands, since any other reading would make the -wal and -shm files,
// which a reader cannot remove again. (A -wal file without its -shm still
// gets one, as every reader of it needs.) Statements wait for another
// connection's lock for at most `wait`.
commerr::Result<sqlite3*> OpenReadOnly(const std::string& path,
                                       std::chrono::milliseconds wait);

// Whether another connection, of this process or another, holds a write
// transaction on the database open on `conn` (OpenReadOnly's, after a read)
// for all of `wait`: a write is under way, or a program keeps one open.
// Takes no lock for longer than a look, and writes nothing.
commerr::Result<bool> WriterPresent(sqlite3* conn,
                                    std::chrono::milliseconds wait);

}  // namespace vorn::sqlitedb
