// Write transactions of concurrent callers joined into one commit, so that
// callers arriving together share one flush of their files' directory and
// one flush of the database journal instead of taking turns.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

class QueueDB;

class GroupCommit {
 public:
  GroupCommit() = default;
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Flushes the directory `dir` (which holds the files that `body`'s rows
  // name; none when it is empty), then runs `body` in a savepoint of a write
  // transaction of `db` shared with the callers that arrived in the meantime,
  // and returns once that transaction is committed. One caller at a time does
  // the work of the whole group while the next group gathers. `body`'s error
  // rolls back its own savepoint only and is returned as it is; a directory
  // that cannot be flushed fails its members without running their bodies; a
  // failed commit is the error of every member whose body succeeded.
  commerr::Error Run(const context::Context& ctx, QueueDB& db,
                     const std::string& dir,
                     const std::function<commerr::Error(sqlite3*)>& body);

 private:
  struct Member {
    const std::string& dir;
    const std::function<commerr::Error(sqlite3*)>& body;
    commerr::Error result;
    bool done = false;
  };

  // Flushes the members' directories and commits their bodies.
  static void Commit(const context::Context& ctx, QueueDB& db,
                     const std::vector<Member*>& group);

  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Member*> waiting_;
  bool committing_ = false;
};

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
