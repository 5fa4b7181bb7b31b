#include "plugin_mailstorage_maildir/mbox/kept_index.h"

#include <algorithm>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// What the folders that nobody has open may keep. Their number bounds the
// walk over them that every opening of a folder makes now and then.
constexpr size_t kIdleBytes = size_t{64} << 20;
constexpr size_t kIdleFolders = 4096;
// Walks over the folders that nobody has open, to drop those beyond the
// budget, at most this often while their number is within it.
constexpr auto kTrimEvery = std::chrono::milliseconds(100);
constexpr auto kIdleConnLife = std::chrono::milliseconds(250);

std::atomic<size_t> idleConns = 0;
std::atomic<uint64_t> generations = 0;

struct registry {
  std::mutex mu;
  // Most recently used first.
  std::list<std::shared_ptr<keptFolder>> order;
  std::unordered_map<std::string,
                     std::list<std::shared_ptr<keptFolder>>::iterator>
      folders;
  std::chrono::steady_clock::time_point trimmed;
  // Whether a thread is closing idle connections as they age. Atomic, so
  // that giving a connection back takes no lock of all folders.
  std::atomic<bool> sweeping = false;
  // That thread, joined before the next one starts; it has cleared
  // `sweeping` by then, so the join waits only for its return.
  std::mutex sweeperMu;
  std::thread sweeper;  // under sweeperMu
  // Set by dropKeptFolders to have the thread close every idle connection
  // at once and end.
  std::mutex wakeMu;
  std::condition_variable wake;
  bool closeAll = false;  // under wakeMu
  // Set by keepIdleConnsUntilDropped: no thread is started.
  std::atomic<bool> byHand = false;
};

// Never destroyed: folder objects may still close while the process ends.
registry& theRegistry() {
  static registry* folders = new registry;
  return *folders;
}

// Closes the idle connections of `kept` given at or before `aged`. They
// keep the index's log files: this runs apart from the commands, and a
// test that removes its folders must not see them vanish under it.
void closeIdle(keptFolder& kept, std::chrono::steady_clock::time_point aged) {
  std::vector<indexConn> closing;
  std::lock_guard closes(kept.closeMu);
  {
    std::lock_guard lock(kept.connMu);
    closing = kept.takeIdle(aged);
  }
  for (const indexConn& conn : closing) closeIndexConn(conn, kept.dir, true);
}

// The folders that hold an idle connection. Takes no folder's connection
// mutex, so a connection closing meanwhile holds up nobody.
std::vector<std::shared_ptr<keptFolder>> foldersWithIdleConns() {
  registry& r = theRegistry();
  std::vector<std::shared_ptr<keptFolder>> found;
  std::lock_guard lock(r.mu);
  for (const auto& kept : r.order) {
    if (kept->hasIdle) found.push_back(kept);
  }
  return found;
}

// Closes idle connections as they reach kIdleConnLife, until none is left.
void sweepIdleConns() {
  registry& r = theRegistry();
  for (;;) {
    bool all;
    {
      std::unique_lock lock(r.wakeMu);
      all =
          r.wake.wait_for(lock, kIdleConnLife / 2, [&] { return r.closeAll; });
    }
    const auto aged = all ? std::chrono::steady_clock::time_point::max()
                          : std::chrono::steady_clock::now() - kIdleConnLife;
    for (const auto& kept : foldersWithIdleConns()) closeIdle(*kept, aged);
    if (!foldersWithIdleConns().empty()) continue;
    r.sweeping = false;
    // A connection given back just now found the flag still set.
    if (foldersWithIdleConns().empty() || r.sweeping.exchange(true)) return;
  }
}

// Drops, least recently used first, the folders that nobody has open
// beyond the budget. Called under the registry's mutex.
void trimFolders(registry& r,
                 std::vector<std::shared_ptr<keptFolder>>& dropped) {
  size_t idle = 0, idle_bytes = 0;
  for (auto at = r.order.begin(); at != r.order.end();) {
    const std::shared_ptr<keptFolder>& other = *at;
    // Only the registry holds a folder that nobody has open.
    if (other.use_count() > 1) {
      ++at;
      continue;
    }
    ++idle;
    const size_t held =
        other->bytes + other->tallyBytes + other->follow.seenBytes;
    idle_bytes += held;
    if (idle <= kIdleFolders && idle_bytes <= kIdleBytes) {
      ++at;
      continue;
    }
    idle_bytes -= held;
    --idle;
    r.folders.erase(other->dir);
    // Its connections, if any, close with it.
    dropped.push_back(std::move(*at));
    at = r.order.erase(at);
  }
}

}  // namespace

void closeIdleConnsLater() {
  registry& r = theRegistry();
  if (r.byHand || r.sweeping.exchange(true)) return;
  std::lock_guard lock(r.sweeperMu);
  if (r.sweeper.joinable()) r.sweeper.join();
  try {
    r.sweeper = std::thread(sweepIdleConns);
  } catch (const std::system_error&) {
    // No thread now: the next connection given back tries again, and the
    // count of idle connections stays bounded meanwhile.
    r.sweeping = false;
  }
}

indexConn keptFolder::popIdle() {
  if (idle.empty()) return {};
  indexConn conn = idle.back().conn;
  idle.pop_back();
  --idleConns;
  hasIdle = !idle.empty();
  return conn;
}

indexConn keptFolder::pushIdle(indexConn conn) {
  if (idle.size() >= kIdlePerFolder) return conn;
  // Counted before it is kept, so that givers at once never pass the bound.
  const size_t held = idleConns.fetch_add(1);
  if (held >= kIdleConns) {
    --idleConns;
    return conn;
  }
  if (held >= kCachedIdleConns) sqlite3_db_release_memory(conn.conn);
  idle.push_back(idleConn{conn, std::chrono::steady_clock::now()});
  hasIdle = true;
  return {};
}

std::vector<indexConn> keptFolder::takeIdle(
    std::chrono::steady_clock::time_point aged) {
  std::vector<indexConn> taken;
  auto end = idle.begin();
  while (end != idle.end() && end->since <= aged) {
    taken.push_back(end->conn);
    ++end;
  }
  idle.erase(idle.begin(), end);
  idleConns -= taken.size();
  hasIdle = !idle.empty();
  return taken;
}

uint64_t nextGeneration() { return ++generations; }

std::shared_ptr<const std::vector<uint64_t>> msgIndex::uids() const {
  std::call_once(uidsMade_, [&] {
    auto made = std::make_shared<std::vector<uint64_t>>();
    made->reserve(recs.size());
    for (const msgRec& rec : recs) made->push_back(rec.uid);
    uids_ = std::move(made);
  });
  return uids_;
}

const msgRec* msgIndex::find(uint64_t uid) const {
  auto at = std::lower_bound(
      recs.begin(), recs.end(), uid,
      [](const msgRec& rec, uint64_t value) { return rec.uid < value; });
  return at != recs.end() && at->uid == uid ? &*at : nullptr;
}

void msgIndex::fill(const msgRec& rec, vorntypes::ImapMsgInfo& info,
                    std::string& path) const {
  std::string_view file = name(rec);
  info.Uid = rec.uid;
  info.Num = rec.num;
  info.Date = rec.date;
  info.Size = rec.size;
  info.Mid.assign(file.substr(0, rec.midLen));
  path.assign(curDir);
  path.append(file);
}

size_t msgIndex::bytes() const {
  return sizeof(*this) + names.capacity() + curDir.capacity() +
         recs.capacity() * (sizeof(msgRec) + sizeof(uint64_t));
}

keptFolder::~keptFolder() {
  idleConns -= idle.size();
  for (const idleConn& kept : idle) closeIndexConn(kept.conn, dir, true);
}

std::shared_ptr<keptFolder> keptFolderOf(const std::string& dir) {
  registry& r = theRegistry();
  // Closing a connection may sync: the folders let go are destroyed, their
  // connections closed, once the registry is free again.
  std::vector<std::shared_ptr<keptFolder>> dropped;
  std::shared_ptr<keptFolder> kept;
  {
    std::lock_guard lock(r.mu);
    auto [it, added] = r.folders.try_emplace(dir);
    if (added) {
      r.order.push_front(std::make_shared<keptFolder>(dir));
      it->second = r.order.begin();
    } else {
      r.order.splice(r.order.begin(), r.order, it->second);
    }
    kept = r.order.front();
    const auto now = std::chrono::steady_clock::now();
    if (r.folders.size() > kIdleFolders || now - r.trimmed >= kTrimEvery) {
      r.trimmed = now;
      trimFolders(r, dropped);
    }
  }
  return kept;
}

void forgetFolder(const std::string& dir) {
  registry& r = theRegistry();
  std::shared_ptr<keptFolder> kept;
  {
    std::lock_guard lock(r.mu);
    auto found = r.folders.find(dir);
    if (found == r.folders.end()) return;
    kept = *found->second;
  }
  closeIdle(*kept, std::chrono::steady_clock::time_point::max());
  // A check running now would leave its index of the old directory behind.
  std::unique_lock lock(kept->mu);
  kept->checked.wait(lock, [&] { return !kept->checking; });
  kept->index.reset();
  kept->bytes = 0;
  lock.unlock();
  {
    std::lock_guard usage(kept->usageMu);
    kept->usage.reset();
  }
  {
    std::lock_guard follow(kept->follow.mu);
    kept->follow.drop();
  }
  forgetTally(*kept);
}

void keepIdleConnsUntilDropped() { theRegistry().byHand = true; }

void dropKeptFolders() {
  registry& r = theRegistry();
  {
    std::lock_guard lock(r.sweeperMu);
    if (r.sweeper.joinable()) {
      {
        std::lock_guard wake(r.wakeMu);
        r.closeAll = true;
      }
      r.wake.notify_all();
      r.sweeper.join();
      std::lock_guard wake(r.wakeMu);
      r.closeAll = false;
    }
  }
  std::list<std::shared_ptr<keptFolder>> dropped;
  {
    std::lock_guard lock(r.mu);
    dropped.swap(r.order);
    r.folders.clear();
  }
  // Their idle connections, if any, close with them.
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
