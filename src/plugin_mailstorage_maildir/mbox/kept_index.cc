#include "plugin_mailstorage_maildir/mbox/kept_index.h"

#include <algorithm>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::mdir::mbox {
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
  // Whether a thread is closing idle connections as they age.
  bool sweeping = false;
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
  closeIndexConn(std::exchange(kept.idle, indexConn{}), kept.dir, true);
}

// Closes idle connections as they reach kIdleConnLife, until none is left.
void sweepIdleConns() {
  registry& r = theRegistry();
  for (;;) {
    std::this_thread::sleep_for(kIdleConnLife / 2);
    const auto aged = std::chrono::steady_clock::now() - kIdleConnLife;
    std::vector<std::shared_ptr<keptFolder>> due;
    bool left = false;
    {
      std::lock_guard lock(r.mu);
      for (auto& [dir, entry] : r.folders) {
        keptFolder& kept = *entry.kept;
        std::lock_guard conn_lock(kept.connMu);
        if (kept.idle.conn == nullptr) continue;
        if (kept.since > aged) {
          left = true;
        } else {
          due.push_back(entry.kept);
        }
      }
      if (!left) r.sweeping = false;
    }
    for (const auto& kept : due) {
      closeIdleIf(*kept, [&](auto since) { return since <= aged; });
    }
    if (!left) return;
  }
}

}  // namespace

void closeIdleConnsLater() {
  registry& r = theRegistry();
  std::lock_guard lock(r.mu);
  if (r.sweeping) return;
  try {
    std::thread(sweepIdleConns).detach();
    r.sweeping = true;
  } catch (const std::system_error&) {
    // No thread now: the next connection given back tries again, and the
    // count of idle connections stays bounded meanwhile.
  }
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
      {
        std::lock_guard conn_lock(other->connMu);
        if (other->idle.conn != nullptr && ++conns > kIdleConns) {
          closed.push_back(other);
        }
      }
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
  std::lock_guard lock(kept->mu);
  kept->index.reset();
  kept->bytes = 0;
}

}  // namespace vorn::mdir::mbox
