// The connections to a folder's index that the folder's objects pass on to
// one another in this process, instead of opening the index for every
// command.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct keptFolder;

// Where a connection stands: the data version moves with every commit of
// another connection, the count of changes with every row this one
// changed. While neither moves, rows read through it stand as read.
struct connMark {
  int64_t dataVersion = 0;
  int64_t changes = 0;
  bool operator==(const connMark&) const = default;
};

// What was read through a connection, with where it stood then. It holds
// for whoever reads through the connection next, so it goes with the
// connection from one folder object to the next.
struct connSeen {
  // The rows' key was that of the kept index of `generation`.
  struct rows {
    uint64_t generation = 0;
    connMark mark;
    bool operator==(const rows&) const = default;
  };
  std::optional<rows> rowsKey;
  // The folder's index version (folder::IndexVersion) was `value`.
  struct version {
    connMark mark;
    uint64_t value = 0;
  };
  std::optional<version> indexVersion;
};

// A connection to a folder's index with the identity of the index file it
// was opened on: a connection whose file was removed or replaced since (a
// lost index, a folder deleted and made again) is no longer the folder's.
struct indexConn {
  sqlite3* conn = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  // The incarnation of the folder it was taken for (keptFolder::incarnation).
  uint64_t incarnation = 0;
  // When the connection last looked whether the index was due for
  // compaction.
  std::chrono::steady_clock::time_point checked;
  connSeen seen;
};

// How often a kept connection looks whether its index is due for
// compaction: a read of the index on every command would cost more than
// the compaction, due twice a day, saves.
inline constexpr std::chrono::seconds kCompactionCheckEvery{60};

// Index connections opened by the folders of this process: the test hook
// that shows when a folder's object found no idle connection to take.
uint64_t IndexOpens();

// How a new connection opens its index.
enum class indexOpening {
  kMake,      // made when missing, completed as GetInfoDB completes it
  kExisting,  // only one that is there (ENOENT otherwise), completed so
  kReopen,    // one that an opening of this process made or completed
};

// A connection to the index of the folder of `kept`: the idle one the
// folder's objects gave back last while it is still on the index file at
// its path
// (compacted when due, as a new connection is, looked at once every
// kCompactionCheckEvery), otherwise a new one opened as `how` says. While
// the folder is being removed or moved (folderRemoval) none is taken: the
// call waits for the removal to end, and then finds what is left.
commerr::Result<indexConn> takeIndexConn(const context::Context& ctx,
                                         keptFolder& kept, indexOpening how,
                                         bool within = false);

// An opening of the folder of `kept`, from before it makes any directory
// until it has its connection: it begins once no removal or move of the
// folder runs, and a removal waits for it to end, so that nothing of the
// folder is made while it is taken apart. takeIndexConn inside it is told
// so (`within`).
void beginOpening(keptFolder& kept);
void endOpening(keptFolder& kept);

// Leaves `conn` to the folder's next objects, or closes it when the folder
// or the process keeps as many idle as they may (see keptFolder::idle). A
// connection inside a transaction or with statements in use (other than
// its kept ones, which go with it) is closed instead. A removal of the
// folder waits for such a close; one of an earlier incarnation of the
// folder, or one given while a removal runs, closes without touching any
// file by its path, which may name another folder's by then.
void giveIndexConn(keptFolder& kept, indexConn conn);

// Closes `conn`, an index connection of the folder directory `dir`. One
// whose file is no longer the index at that path closes without the
// checkpoint of a last connection, which would remove the log of the index
// now there by its name. With `keep_files` a last connection leaves the
// log (emptied) and its shared-memory file in place instead of removing
// them.
void closeIndexConn(const indexConn& conn, const std::string& dir,
                    bool keep_files = false);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
