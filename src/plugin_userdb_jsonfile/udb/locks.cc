/*
 * Keeps a process-wide table with one heap-allocated mutex for each source id; locking finds or
 * inserts the entry under the table's own mutex, lets go of that, and then waits on the source's
 * mutex, so waiting for one source does not hold up the others.
 */
#include "plugin_userdb_jsonfile/udb/locks.h"

#include <map>
#include <memory>
#include <mutex>

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// Guards only the lookup and insertion of a source's lock.
std::mutex& TableLock() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::map<std::string, std::unique_ptr<std::mutex>>& jsonDBWrLock() {
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>;
  return *table;
}

std::mutex* Find(const std::string& source_id, bool create) {
  std::lock_guard guard(TableLock());
  auto& table = jsonDBWrLock();
  auto it = table.find(source_id);
  if (it != table.end()) return it->second.get();
  if (!create) return nullptr;
  // Entries are never erased and each mutex sits behind its own pointer, so the result stays valid
  // after the guard is released.
  return table.emplace(source_id, std::make_unique<std::mutex>())
      .first->second.get();
}

}  // namespace

void jsonDBLock(const std::string& source_id) { Find(source_id, true)->lock(); }

// Must run on the thread that took the lock, as std::mutex requires.
void jsonDBUnlock(const std::string& source_id) {
  if (std::mutex* mu = Find(source_id, false)) mu->unlock();
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
