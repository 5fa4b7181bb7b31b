#include "plugin_smtpqueue_sqlitefiles/tools/group_commit.h"

#include <map>
#include <utility>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "lib/sqlitedb/sqlite_stmt.h"
#include "plugin_smtpqueue_sqlitefiles/tools/queue_db.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

using commerr::Error;
using commerr::Trace;
using sqlitedb::ExecOnce;

Error GroupCommit::Run(const context::Context& ctx, QueueDB& db,
                       const std::string& dir,
                       const std::function<Error(sqlite3*)>& body) {
  Member me{dir, body};
  std::unique_lock lock(mu_);
  waiting_.push_back(&me);
  while (!me.done) {
    if (committing_) {
      done_.wait(lock);
      continue;
    }
    // Everyone waiting, this caller among them, goes in this group.
    committing_ = true;
    std::vector<Member*> group = std::exchange(waiting_, {});
    lock.unlock();
    Commit(ctx, db, group);
    lock.lock();
    for (Member* m : group) m->done = true;
    committing_ = false;
    done_.notify_all();
  }
  return me.result;
}

void GroupCommit::Commit(const context::Context& ctx, QueueDB& db,
                         const std::vector<Member*>& group) {
  // Each directory once, before any row that names a file in it can be
  // committed: after a crash no row names a file whose entry is lost.
  std::map<std::string, Error> flushed;
  for (Member* m : group) {
    if (m->dir.empty()) continue;
    auto [it, first] = flushed.try_emplace(m->dir);
    if (first) it->second = helpers::FsyncDir(m->dir);
    if (it->second) m->result = Trace(it->second);
  }
  std::vector<Member*> ready;
  for (Member* m : group) {
    if (!m->result) ready.push_back(m);
  }
  if (ready.empty()) return;
  Error err = db.Transaction(ctx, TxnMode::kWrite, [&](sqlite3* conn) {
    for (Member* m : ready) {
      if (Error err = ExecOnce(conn, "savepoint member")) return Trace(err);
      m->result = m->body(conn);
      // A rollback that fails leaves the transaction in doubt: all of it
      // is given up.
      if (m->result) {
        if (Error err = ExecOnce(conn, "rollback to member")) {
          return Trace(err);
        }
      }
      if (Error err = ExecOnce(conn, "release member")) return Trace(err);
    }
    return Error();
  });
  if (!err) return;
  for (Member* m : ready) {
    if (!m->result) m->result = err;
  }
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
