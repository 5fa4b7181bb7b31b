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
  if (!log->restart(cur, true)) return nullptr;
  return log;
}

void curFollow::arm(std::unique_ptr<dirChanges> from,
                    std::shared_ptr<const msgIndex> index,
                    const std::vector<std::string_view>& others,
                    uint64_t rows_validity, std::chrono::nanoseconds took) {
  drop();
  log = std::move(from);
  base = std::move(index);
  validity = rows_validity;
  for (std::string_view name : others) see(midOfName(name), name);
  if (!log->whole()) {
    looked = base->curTime;
    listedAt = std::chrono::steady_clock::now();
    listingTook = took;
    // A listing in the tick of a change may not have seen it.
    if (!base->clean) trustedSince = listedAt;
  }
}

void curFollow::rebase(std::shared_ptr<const msgIndex> index) {
  base = std::move(index);
  for (auto& [mid, now] : changed) {
    // The first name is the one the index gives the message.
    std::vector<std::string> others;
    if (now.names.size() > 1) {
      others.assign(now.names.begin() + 1, now.names.end());
    }
    found(mid, std::move(others));
    for (const std::string& name : now.names) {
      seenBytes -= name.size() + kSeenNameOverhead;
    }
  }
  changed.clear();
}

void curFollow::drop() {
  log.reset();
  base.reset();
  seen.clear();
  seenNames = 0;
  changed.clear();
  seenBytes = 0;
  looked = {};
  trustedSince.reset();
  othersChanged = false;
  reading.reset();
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

void curFollow::note(const std::string& mid, told now) {
  for (const std::string& name : now.names) {
    seenBytes += name.size() + kSeenNameOverhead;
  }
  auto [at, added] = changed.try_emplace(mid);
  if (!added) {
    for (const std::string& name : at->second.names) {
      seenBytes -= name.size() + kSeenNameOverhead;
    }
  }
  at->second = std::move(now);
}

bool curFollow::full() const {
  const size_t listed = base ? base->recs.size() : 0;
  return std::max(seenNames, changed.size()) >
         std::max(kSeenAtLeast, listed / 2);
}

Result<curFollowed> folder::followCur() {
  curFollow& follow = kept_->follow;
  std::lock_guard lock(follow.mu);
  if (!follow.base) return curFollowed::kUntold;
  return followLog(nullptr);
}

// A MID with a file in cur/ has a row, one without has none: each MID of a
// name the log tells is looked up among its rows and looked for among the
// files it may have. A name gone may be one half of a rename in cur/ (a
// flag change) whose other half the log is told a moment later: before a
// MID's row goes, the renames under way end and the log is taken again. A
// file whose size is not its row's was written in place: the row takes
// its size, and its cached texts go. Rows are written without waiting for
// another connection's write, as the check's are; when they cannot be, the
// names go back to the log.
Result<curFollowed> folder::followLog(const struct timespec* cur_time) {
  curFollow& follow = kept_->follow;
  const std::string cur = path_ + "/cur";
  // A log of this process's own changes vouches for the rows only while
  // cur/'s time moved with them alone (see kOwnChangesTrustedFor).
  const bool own = !follow.log->whole();
  struct timespec now_cur {};
  if (own) {
    struct stat st;
    if (cur_time != nullptr) {
      now_cur = *cur_time;
    } else if (::stat(cur.c_str(), &st) == 0) {
      now_cur = st.st_mtim;
    } else {
      follow.drop();
      return curFollowed::kUntold;
    }
  }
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
  // Whether the rows stand on this process's own changes alone since a
  // listing vouched for them last.
  bool unvouched = false;
  if (own) {
    const auto now = std::chrono::steady_clock::now();
    if (!sameTime(now_cur, follow.looked)) {
      if (!follow.trustedSince) follow.trustedSince = now;
      // A time that moved with no change of this process's: another
      // program's.
      if (taken.empty()) follow.othersChanged = true;
    }
    follow.looked = now_cur;
    // The folder is read once another program changed it, or may have
    // among this process's changes, but not again soon after the last
    // reading (see kListingsApart).
    const std::chrono::nanoseconds apart =
        follow.base->recs.size() < kListingsDeferredFrom
            ? std::chrono::nanoseconds(0)
            : std::min<std::chrono::nanoseconds>(
                  kListingsApart * follow.listingTook, kOwnChangesTrustedFor);
    const bool due = follow.trustedSince &&
                     (follow.othersChanged ||
                      now - *follow.trustedSince >= kOwnChangesTrustedFor) &&
                     now - follow.listedAt >= apart;
    // One check reads the folder; the others follow the log meanwhile, as
    // they do while any check reads it.
    if (due &&
        (!follow.reading || now - *follow.reading >= kOwnChangesTrustedFor)) {
      follow.log->giveBack(taken);
      return curFollowed::kUntold;
    }
    unvouched = follow.trustedSince.has_value();
  }
  const curFollowed held =
      unvouched ? curFollowed::kUnvouched : curFollowed::kHeld;
  if (looking.empty()) return held;
  const int dir = ::open(cur.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // Gone or going: the check tells which.
    follow.drop();
    return curFollowed::kUntold;
  }

  // By MID: its row (UID 0: none), and the names of its files.
  struct verdict {
    info::Info row;
    std::optional<info::NewRow> file;
    std::vector<std::string> names;
  };
  std::unordered_map<std::string, verdict> verdicts;
  std::unordered_set<std::string> unsure;
  for (int round = 0;; ++round) {
    std::vector<std::string> gone;
    for (const std::string& mid : looking) {
      verdict& v = verdicts[mid];
      v = verdict{};
      auto found = info::FindInfo(mid, conn_);
      if (!found) {
        ::close(dir);
        follow.log->giveBack(taken);
        return commerr::Fail(commerr::Trace(found.error()));
      }
      v.row = found->value_or(info::Info{});
      std::vector<std::string> names = follow.seen[mid];
      std::string_view listed;
      if (const msgRec* rec = follow.base->find(v.row.Uid);
          rec != nullptr && follow.base->mid(*rec) == mid) {
        listed = follow.base->name(*rec);
        // The name the index gives the message comes first while it is
        // there, so that the next index keeps it.
        std::erase(names, listed);
        names.insert(names.begin(), std::string(listed));
      }
      std::vector<std::string> there;
      for (std::string& name : names) {
        struct stat st;
        if (!messageFileAt(dir, cur, name, &st)) continue;
        if (!v.file) v.file = rowOfFile(name, st);
        v.names.push_back(name);
        if (name != listed) there.push_back(std::move(name));
      }
      follow.found(mid, std::move(there));
      if (!v.file && v.row.Uid != 0) gone.push_back(mid);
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
  std::vector<std::pair<uint64_t, int64_t>> resized;
  for (auto& [mid, v] : verdicts) {
    if (unsure.contains(mid)) continue;
    if (!v.file && v.row.Uid != 0) goneUids.push_back(v.row.Uid);
    if (v.file && v.row.Uid == 0) added.push_back(*v.file);
    if (v.file && v.row.Uid != 0 && v.file->size != v.row.Size) {
      resized.emplace_back(v.row.Uid, v.file->size);
    }
  }
  // New files get UIDs in name order, as the check gives them.
  std::sort(added.begin(), added.end(),
            [](const info::NewRow& a, const info::NewRow& b) {
              return a.mid < b.mid;
            });
  std::vector<uint64_t> given;
  if (!goneUids.empty() || !added.empty() || !resized.empty()) {
    auto wrote = uids::GivingUidsIfFree(conn_, added.size(), [&]() -> Error {
      if (!goneUids.empty()) {
        if (Error err = info::DelInfos(ctx_, goneUids, conn_)) return err;
      }
      if (Error err = resizeRows(ctx_, conn_, resized)) return err;
      if (added.empty()) return {};
      auto made = info::AddInfos(ctx_, added, conn_);
      if (!made) return made.error();
      given = std::move(*made);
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
  for (size_t i = 0; i < added.size(); ++i) {
    verdict& v = verdicts[added[i].mid];
    v.row = info::Info{.Uid = given[i], .Time = added[i].time};
  }
  for (auto& [mid, v] : verdicts) {
    if (unsure.contains(mid)) continue;
    if (!v.file) {
      follow.note(mid, {});
      continue;
    }
    follow.note(mid, {.uid = v.row.Uid,
                      .date = v.row.Time,
                      .size = v.file->size,
                      .names = std::move(v.names)});
  }
  if (!unsure.empty()) {
    std::vector<std::string> again;
    for (const std::string& name : taken) {
      if (unsure.contains(std::string(midOfName(name)))) again.push_back(name);
    }
    follow.log->giveBack(again);
  }
  if (follow.full()) follow.drop();
  return unsure.empty() ? held : curFollowed::kLeft;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
