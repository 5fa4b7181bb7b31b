#include "plugin_mailstorage_maildir/mbox/kept_index.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>

namespace vorn::mdir::mbox {
namespace {

// What the folders that nobody has open may keep.
constexpr size_t kIdleBytes = size_t{64} << 20;
constexpr size_t kIdleFolders = 256;

struct registry {
  std::mutex mu;
  std::list<std::string> order;  // most recently used first
  struct entry {
    std::shared_ptr<keptFolder> kept;
    std::list<std::string>::iterator at;
  };
  std::unordered_map<std::string, entry> folders;
};

// Never destroyed: folder objects may still close while the process ends.
registry& theRegistry() {
  static registry* folders = new registry;
  return *folders;
}

}  // namespace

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

std::shared_ptr<keptFolder> keptFolderOf(const std::string& dir) {
  registry& r = theRegistry();
  std::lock_guard lock(r.mu);
  auto [it, added] = r.folders.try_emplace(dir);
  if (added) {
    r.order.push_front(dir);
    it->second = {std::make_shared<keptFolder>(), r.order.begin()};
  } else {
    r.order.splice(r.order.begin(), r.order, it->second.at);
  }
  std::shared_ptr<keptFolder> kept = it->second.kept;
  // Only the registry holds a folder that nobody has open.
  size_t idle = 0, idle_bytes = 0;
  for (auto at = r.order.begin(); at != r.order.end();) {
    auto found = r.folders.find(*at);
    const std::shared_ptr<keptFolder>& other = found->second.kept;
    if (other.use_count() > 1) {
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
    r.folders.erase(found);
    at = r.order.erase(at);
  }
  return kept;
}

}  // namespace vorn::mdir::mbox
