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

// What the folders that nobody has open may keep.
constexpr size_t kIdleBytes = size_t{64} << 20;
constexpr size_t kIdleFolders = 256;
// Idle index connections, each with three descriptors, kept in all; the
// most recently used folders keep theirs.
constexpr size_t kIdleConns = 64;
constexpr auto kIdleConnLife = std::chrono::milliseconds(250);

struct registry {
  std::mutex mu;
  std::list<std::string> order;  // most recently used first
  struct entry {
    std::shared_ptr<keptFolder> kept;
    std::list<std::string>::iterator at;
  };
  std::unordered_map<std::string, entry> folders;
  // Whether a thread is closing idle connections as they age. Atomic, so
  // that giving a connection back takes no lock of all folders.
  std::atomic<bool> sweeping = false;
};

// Never destroyed: folder objects may still close while the process ends.
registry& theRegistry() {
  static registry* folders = new registry;
  return *folders;
}

// Closes the idle connection of `kept` when `due` says so of the time it
// went idle. The folder's connection mutex is held meanwhile, so that a
// folder removed at once does not meet the close. It keeps the index's log
// files: it runs apart from the commands, and a test that removes its
// folders must not see them vanish under it.
template <typename Due>
void closeIdleIf(keptFolder& kept, Due&& due) {
  std::lock_guard lock(kept.connMu);
  if (kept.idle.conn == nullptr || !due(kept.since)) return;
  closeIndexConn(kept.swapIdle(indexConn{}), kept.dir, true);
}

// The folders that hold an idle connection. Takes no folder's connection
// mutex, so a connection closing meanwhile holds up nobody but its folder.
std::vector<std::shared_ptr<keptFolder>> foldersWithIdleConns() {
  registry& r = theRegistry();
  std::vector<std::shared_ptr<keptFolder>> found;
  std::lock_guard lock(r.mu);
  for (auto& [dir, entry] : r.folders) {
    if (entry.kept->hasIdle) found.push_back(entry.kept);
  }
  return found;
}

// Closes idle connections as they reach kIdleConnLife, until none is left.
void sweepIdleConns() {
  registry& r = theRegistry();
  for (;;) {
    std::this_thread::sleep_for(kIdleConnLife / 2);
    const auto aged = std::chrono::steady_clock::now() - kIdleConnLife;
    for (const auto& kept : foldersWithIdleConns()) {
      closeIdleIf(*kept, [&](auto since) { return since <= aged; });
    }
    if (!foldersWithIdleConns().empty()) continue;
    r.sweeping = false;
    // A connection given back just now found the flag still set.
    if (foldersWithIdleConns().empty() || r.sweeping.exchange(true)) return;
  }
}

}  // namespace

void closeIdleConnsLater() {
  registry& r = theRegistry();
  if (r.sweeping.exchange(true)) return;
  try {
    std::thread(sweepIdleConns).detach();
  } catch (const std::system_error&) {
    // No thread now: the next connection given back tries again, and the
    // count of idle connections stays bounded meanwhile.
    r.sweeping = false;
  }
}

indexConn keptFolder::swapIdle(indexConn conn) {
  std::swap(idle, conn);
  if (idle.conn != nullptr) since = std::chrono::steady_clock::now();
  hasIdle = idle.conn != nullptr;
  return conn;
}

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

keptFolder::~keptFolder() { closeIndexConn(idle, dir, true); }

std::shared_ptr<keptFolder> keptFolderOf(const std::string& dir) {
  registry& r = theRegistry();
  // Closing a connection may sync: the folders and connections let go are
  // closed once the registry is free again.
  std::vector<std::shared_ptr<keptFolder>> dropped;
  std::vector<std::shared_ptr<keptFolder>> closed;
  std::shared_ptr<keptFolder> kept;
  {
    std::lock_guard lock(r.mu);
    auto [it, added] = r.folders.try_emplace(dir);
    if (added) {
      r.order.push_front(dir);
      it->second = {std::make_shared<keptFolder>(dir), r.order.begin()};
    } else {
      r.order.splice(r.order.begin(), r.order, it->second.at);
    }
    kept = it->second.kept;
    // Only the registry holds a folder that nobody has open.
    size_t idle = 0, idle_bytes = 0, conns = 0;
    for (auto at = r.order.begin(); at != r.order.end();) {
      auto found = r.folders.find(*at);
      const std::shared_ptr<keptFolder>& other = found->second.kept;
      const bool open = other.use_count() > 1;
      if (other->hasIdle && ++conns > kIdleConns) closed.push_back(other);
      if (open) {
        ++at;
        continue;
      }
      ++idle;
      idle_bytes += other->bytes;
      if (idle <= kIdleFolders && idle_bytes <= kIdleBytes) {
        ++at;
        continue;
      }
      idle_bytes -= other->bytes;
      --idle;
      // Its connection, if any, is closed with it.
      if (!closed.empty() && closed.back() == other) closed.pop_back();
      dropped.push_back(std::move(found->second.kept));
      r.folders.erase(found);
      at = r.order.erase(at);
    }
  }
  for (const auto& other : closed) {
    closeIdleIf(*other, [](auto) { return true; });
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
    kept = found->second.kept;
  }
  closeIdleIf(*kept, [](auto) { return true; });
  // A check running now would leave its index of the old directory behind.
  std::unique_lock lock(kept->mu);
  kept->checked.wait(lock, [&] { return !kept->checking; });
  kept->index.reset();
  kept->bytes = 0;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
