#include "plugin_mailstorage_maildir/mbox/cur_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_set>
#include <utility>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/uids/bound.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

namespace {

// A check is due once the names seen outnumber half the files the check
// listed, or this many in a smaller folder.
constexpr size_t kSeenAtLeast = 4096;
// What a seen name costs in memory beyond its bytes.
constexpr size_t kSeenNameOverhead = 64;
// Looks for the new names of messages whose names went, before their rows
// go with them; a message renamed over and over meanwhile keeps its row
// until a later decision.
constexpr int kRenameRounds = 4;

}  // namespace

std::unique_ptr<dirChanges> curFollow::begin(const std::string& cur) {
  auto log = std::make_unique<dirChanges>();
  if (!log->restart(cur)) return nullptr;
  return log;
}

void curFollow::arm(std::unique_ptr<dirChanges> from,
                    std::shared_ptr<const msgIndex> index,
                    const std::vector<std::string_view>& others) {
  drop();
  log = std::move(from);
  base = std::move(index);
  for (std::string_view name : others) see(midOfName(name), name);
}

void curFollow::drop() {
  log.reset();
  base.reset();
  seen.clear();
  seenNames = 0;
  seenBytes = 0;
}

void curFollow::see(std::string_view mid, std::string_view name) {
  std::vector<std::string>& names = seen[std::string(mid)];
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.emplace_back(name);
  ++seenNames;
  seenBytes += name.size() + kSeenNameOverhead;
}

void curFollow::found(const std::string& mid, std::vector<std::string> names) {
  auto at = seen.find(mid);
  if (at != seen.end()) {
    for (const std::string& name : at->second) {
      --seenNames;
      seenBytes -= name.size() + kSeenNameOverhead;
    }
    if (names.empty()) seen.erase(at);
  }
  if (names.empty()) return;
  for (const std::string& name : names) {
    ++seenNames;
    seenBytes += name.size() + kSeenNameOverhead;
  }
  seen[mid] = std::move(names);
}

bool curFollow::full() const {
  const size_t listed = base ? base->recs.size() : 0;
  return seenNames > std::max(kSeenAtLeast, listed / 2);
}

// A MID with a file in cur/ has a row, one without has none: each MID of a
// name the log tells is looked up among its rows and looked for among the
// files it may have. A name gone may be one half of a rename in cur/ (a
// flag change) whose other half the log is told a moment later: before a
// MID's row goes, the renames under way end and the log is taken again.
// Rows are written without waiting for another connection's write, as the
// check's are; when they cannot be, the names go back to the log.
Result<curFollowed> folder::followCur() {
  curFollow& follow = kept_->follow;
  std::lock_guard lock(follow.mu);
  if (!follow.base) return curFollowed::kUntold;
  const std::string cur = path_ + "/cur";
  // Every name taken, and the MIDs to look at next.
  std::vector<std::string> taken;
  std::unordered_set<std::string> looking;
  auto takeMore = [&] {
    auto names = follow.log->take(cur);
    if (!names) return false;
    for (std::string& name : *names) {
      std::string_view mid = midOfName(name);
      if (mid.empty()) continue;
      follow.see(mid, name);
      looking.emplace(mid);
      taken.push_back(std::move(name));
    }
    return true;
  };
  if (!takeMore()) {
    follow.drop();
    return curFollowed::kUntold;
  }
  if (looking.empty()) return curFollowed::kHeld;
  const int dir = ::open(cur.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // Gone or going: the check tells which.
    follow.drop();
    return curFollowed::kUntold;
  }

  // By MID: the UID of its row (0: none), and the row of a file it has.
  struct verdict {
    uint64_t uid = 0;
    std::optional<info::NewRow> row;
  };
  std::unordered_map<std::string, verdict> verdicts;
  std::unordered_set<std::string> unsure;
  for (int round = 0;; ++round) {
    std::vector<std::string> gone;
    for (const std::string& mid : looking) {
      auto uid =
          sql::QueryInt(conn_, "select uid from info where mid = ?", mid);
      if (!uid) {
        ::close(dir);
        follow.log->giveBack(taken);
        return commerr::Fail(commerr::Trace(uid.error()));
      }
      std::vector<std::string> names = follow.seen[mid];
      std::string_view listed;
      if (const msgRec* rec = follow.base->find(*uid);
          rec != nullptr && follow.base->mid(*rec) == mid) {
        listed = follow.base->name(*rec);
        if (std::find(names.begin(), names.end(), listed) == names.end()) {
          names.emplace_back(listed);
        }
      }
      verdict& v = verdicts[mid];
      v = verdict{.uid = static_cast<uint64_t>(*uid)};
      std::vector<std::string> there;
      for (std::string& name : names) {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
          continue;
        }
        if (!v.row) v.row = rowOfFile(name, st);
        if (name != listed) there.push_back(std::move(name));
      }
      follow.found(mid, std::move(there));
      if (!v.row && v.uid != 0) gone.push_back(mid);
    }
    looking.clear();
    if (gone.empty()) break;
    if (round == kRenameRounds) {
      unsure.insert(gone.begin(), gone.end());
      break;
    }
    awaitRenames(cur);
    if (!takeMore()) {
      ::close(dir);
      follow.drop();
      return curFollowed::kUntold;
    }
    if (looking.empty()) break;
  }
  ::close(dir);

  std::vector<uint64_t> goneUids;
  std::vector<info::NewRow> added;
  for (auto& [mid, v] : verdicts) {
    if (unsure.contains(mid)) continue;
    if (!v.row && v.uid != 0) goneUids.push_back(v.uid);
    if (v.row && v.uid == 0) added.push_back(std::move(*v.row));
  }
  // New files get UIDs in name order, as the check gives them.
  std::sort(added.begin(), added.end(),
            [](const info::NewRow& a, const info::NewRow& b) {
              return a.mid < b.mid;
            });
  if (!goneUids.empty() || !added.empty()) {
    auto wrote = uids::GivingUidsIfFree(conn_, added.size(), [&]() -> Error {
      if (!goneUids.empty()) {
        if (Error err = info::DelInfos(ctx_, goneUids, conn_)) return err;
      }
      if (added.empty()) return {};
      auto given = info::AddInfos(ctx_, added, conn_);
      if (!given) return given.error();
      return uids::CheckBelowBound(conn_);
    });
    if (!wrote || !*wrote) {
      // Another connection is writing, most often a store between its
      // file's rename and its row, or took the room for UIDs meanwhile.
      follow.log->giveBack(taken);
      if (!wrote && !uids::IsBeyondBound(wrote.error())) {
        return commerr::Fail(commerr::Trace(wrote.error()));
      }
      return curFollowed::kLeft;
    }
  }
  if (!unsure.empty()) {
    std::vector<std::string> again;
    for (const std::string& name : taken) {
      if (unsure.contains(std::string(midOfName(name)))) again.push_back(name);
    }
    follow.log->giveBack(again);
  }
  if (follow.full()) follow.drop();
  return unsure.empty() ? curFollowed::kHeld : curFollowed::kLeft;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
