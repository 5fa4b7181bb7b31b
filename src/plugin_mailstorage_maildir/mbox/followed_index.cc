// A check that costs what changed: the folder's next index is made from
// the last one and the names the log of cur/ told since, so that a session
// with a big folder selected reads neither the folder nor its rows again
// when another program (or another session) adds, removes or renames a
// file there.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

namespace {

// The records of `base` with the messages `changed` as they are now: the
// records of the messages told of are replaced by what the log found, in
// UID order. A message whose file got another name (a flag change) is
// marked as changed in `generation`; a new one is new.
void mergeChanged(
    const msgIndex& base,
    const std::unordered_map<std::string, curFollow::told>& changed,
    msgIndex& index) {
  std::unordered_set<std::string_view> told;
  told.reserve(changed.size());
  struct present {
    uint64_t uid;
    std::string_view mid;
    const curFollow::told* now;
  };
  std::vector<present> came;
  for (const auto& [mid, now] : changed) {
    told.insert(mid);
    if (now.uid != 0 && !now.names.empty()) {
      came.push_back({now.uid, mid, &now});
    }
  }
  std::sort(came.begin(), came.end(),
            [](const present& a, const present& b) { return a.uid < b.uid; });
  index.recs.reserve(base.recs.size() + came.size());
  index.names.reserve(base.names.size());
  auto append = [&](msgRec rec, std::string_view name) {
    rec.num = index.recs.size() + 1;
    rec.nameAt = static_cast<uint32_t>(index.names.size());
    rec.nameLen = static_cast<uint16_t>(name.size());
    index.names += name;
    index.recs.push_back(rec);
  };
  auto next = came.begin();
  auto addCame = [&](const msgRec* was) {
    const curFollow::told& now = *next->now;
    const std::string_view name = now.names.front();
    uint64_t flags_at = 0;
    if (was != nullptr) {
      flags_at = base.name(*was) == name ? was->flagsAt : index.generation;
    }
    append(msgRec{.uid = next->uid,
                  .date = now.date,
                  .size = now.size,
                  .midLen = static_cast<uint16_t>(next->mid.size()),
                  .flagsAt = flags_at},
           name);
    ++next;
  };
  for (const msgRec& rec : base.recs) {
    while (next != came.end() && next->uid < rec.uid) addCame(nullptr);
    const bool is_told = !told.empty() && told.contains(base.mid(rec));
    if (next != came.end() && next->uid == rec.uid) {
      addCame(is_told ? &rec : nullptr);
      continue;
    }
    if (is_told) continue;
    append(rec, base.name(rec));
  }
  while (next != came.end()) addCame(nullptr);
}

}  // namespace

// Whatever moved cur/'s time as the caller saw it is in the log once the
// changes under way end: the kernel tells a change while it holds the
// directory. A log of this process's own changes tells those alone, and
// cur/'s time then tells whether another program changed the folder too
// (see kOwnChangesTrustedFor). Files in new/ move to cur/ first, so that
// their moves are in its log and they get their UIDs in name order with
// the files that came there.
//
// Every writer of rows in this process writes them for files the log tells
// (a store moves its file in before its row, an expunge removes its file
// first), so the rows are the last index's with the changes the log told:
// the count of rows vouches for the index made. One that does not match
// after the log is taken again, or an index made anew under another
// UIDVALIDITY, has the folder read again.
Result<std::shared_ptr<const msgIndex>> folder::followIndex(
    const std::shared_ptr<const msgIndex>& prior, const dirTimes& seen) {
  curFollow& follow = kept_->follow;
  std::lock_guard lock(follow.mu);
  if (!follow.base || follow.base != prior) return nullptr;
  dirTimes look = seen;
  bool new_left = false;
  if (!sameTime(look.fresh, prior->newTime)) {
    if (Error err = emptyNew(path_)) return commerr::Fail(err);
    auto now = lookAtDirs(path_);
    if (!now) return commerr::Fail(commerr::Trace(now.error()));
    look = *now;
    auto left = holdsMessageFiles(path_ + "/new");
    if (!left) return commerr::Fail(commerr::Trace(left.error()));
    new_left = *left;
  }
  const bool whole = follow.log->whole();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (whole) awaitRenames(path_ + "/cur");
    auto followed = followLog(&look.cur);
    if (!followed) return commerr::Fail(followed.error());
    if (*followed == curFollowed::kUntold) {
      // Due to be read for another program's changes, the log still
      // followed by the decisions meanwhile.
      if (follow.base) follow.reading = std::chrono::steady_clock::now();
      return nullptr;
    }
    info::Key key;
    uint64_t rows = 0;
    Error err = sql::InSavepoint(
        conn_,
        [&]() -> Error {
          auto now = info::RowsKey(ctx_, conn_);
          if (!now) return now.error();
          key = *now;
          auto count = msg::KeptMsgCount(ctx_, conn_);
          if (!count) return count.error();
          rows = *count;
          return {};
        },
        sql::Lock::kRead);
    if (err) return commerr::Fail(commerr::Trace(err));
    if (key.validity != follow.validity) return nullptr;
    const bool unvouched = *followed == curFollowed::kUnvouched;
    const bool held = *followed == curFollowed::kHeld || unvouched;
    const bool same = prior->key == key;
    // Nothing the index lacks: it stands, and so does the log's base,
    // unless it was vouched for and no longer is.
    if (follow.changed.empty() && held && same && !new_left &&
        !(unvouched && prior->clean)) {
      return prior;
    }
    auto index = std::make_shared<msgIndex>();
    index->curDir = prior->curDir;
    index->generation = nextGeneration();
    mergeChanged(*prior, follow.changed, *index);
    // Rows that changed while no file did are none of the log's.
    const bool matches = rows == index->recs.size() &&
                         (!follow.changed.empty() || same || !prior->key);
    if (held && !matches) {
      // Rows another writer committed for files the log tells only now,
      // or rows changed that no file did.
      if (attempt == 0) continue;
      return nullptr;
    }
    if (held) index->key = key;
    index->msgCount = index->recs.size();
    index->uidMax = key.next - 1;
    if (!index->recs.empty()) {
      index->uidMax = std::max(index->uidMax, index->recs.back().uid);
    }
    index->curTime = look.cur;
    index->newTime = look.fresh;
    // An index the folder's reading is due for holds only until the next
    // check, which reads the folder once it may.
    index->clean = !new_left && !unvouched && vouches(look.cur, look.clock) &&
                   vouches(look.fresh, look.clock);
    follow.rebase(index);
    return std::shared_ptr<const msgIndex>(std::move(index));
  }
  return nullptr;
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
