// The check of a folder: its message files are the truth and its index a
// cache of them, so the check gives every file in cur/ (and in new/, moved
// to cur/ first) a row and removes the rows whose files have gone. It runs
// when a folder is opened and between commands; while nothing changed it
// costs two stat calls and one small statement.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/info/info.h"
#include "plugin_mailstorage_maildir/mbox/files_tally.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/left_alone.h"
#include "plugin_mailstorage_maildir/msg/msg.h"
#include "plugin_mailstorage_maildir/sql/query.h"
#include "plugin_mailstorage_maildir/sql/savepoint.h"
#include "plugin_mailstorage_maildir/sql/system.h"
#include "plugin_mailstorage_maildir/uids/bound.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

using commerr::Error;
using commerr::Result;

namespace {

// Files copied in by the thousand are looked at by a few threads: a stat
// is mostly the kernel's lookup of the name, which they make side by side.
constexpr size_t kStatsPerThread = 8192;
constexpr size_t kStatThreads = 4;

// The stat of each of `names` in the directory `dir`, links not followed;
// none for a name that is gone.
std::vector<std::optional<struct stat>> statAll(
    int dir, const std::vector<std::string_view>& names) {
  std::vector<std::optional<struct stat>> stats(names.size());
  auto look = [&](size_t from, size_t to) {
    std::string file;
    for (size_t i = from; i < to; ++i) {
      file.assign(names[i]);
      struct stat st;
      if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stats[i] = st;
      }
    }
  };
  const size_t threads =
      std::clamp<size_t>(names.size() / kStatsPerThread, 1, kStatThreads);
  const size_t share = (names.size() + threads - 1) / threads;
  std::vector<std::jthread> helpers;
  for (size_t from = share; from < names.size(); from += share) {
    const size_t to = std::min(names.size(), from + share);
    try {
      helpers.emplace_back(look, from, to);
    } catch (const std::system_error&) {
      look(from, to);  // no thread now: this one looks
    }
  }
  look(0, std::min(names.size(), share));
  helpers.clear();  // joins them
  return stats;
}

std::atomic<uint64_t> dirReads = 0;

// Rows added per transaction, so that a folder of many new files does not
// hold the write lock for long at a time.
constexpr size_t kRowsPerTransaction = 5000;

const Error errClosed = commerr::New("folder is closed");

Result<struct timespec> modified(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    return commerr::Fail(commerr::FromErrno("stat " + dir, errno));
  }
  return st.st_mtim;
}

// One row of the index. Its MID lies in the index it came from, or in the
// store of the MIDs that the check read.
struct row {
  uint64_t uid = 0;
  std::string_view mid;
  int64_t date = 0;
  int64_t size = 0;
};

// The rows that `index` holds, for as long as it lives.
std::vector<row> rowsOf(const msgIndex& index) {
  std::vector<row> rows;
  rows.reserve(index.recs.size());
  for (const msgRec& rec : index.recs) {
    rows.push_back(row{rec.uid, index.mid(rec), rec.date, rec.size});
  }
  return rows;
}

// Appends the rows that `query` answers, in its order, to `rows`, their
// MIDs to `mids`.
template <typename... Args>
Error readInto(sqlite3* conn, const char* query, std::vector<row>& rows,
               std::deque<std::string>& mids, Args... args) {
  return sql::QueryRows(
      conn, query,
      [&](const sqlitedb::Run& run) {
        rows.push_back(row{
            .uid = static_cast<uint64_t>(run.Int(0).value_or(0)),
            .mid = mids.emplace_back(run.Text(1).value_or("")),
            .date = run.Int(2).value_or(0),
            .size = run.Int(3).value_or(0),
        });
        return true;
      },
      args...);
}

// The rows of the index in UID order, with their key, read as one: those of
// `kept` while the key is its own. Rows are only added, under UIDs above all
// given before, or removed, so while the index keeps its UIDVALIDITY the rows
// below the UIDNEXT of `kept` (an index that held its rows exactly) are a part
// of those it held: when they are as many, they are those, and only the rows
// above are read.
Result<std::pair<std::vector<row>, info::Key>> readRows(
    const context::Context& ctx, sqlite3* conn, const msgIndex* kept,
    std::deque<std::string>& mids) {
  std::vector<row> rows;
  info::Key key;
  Error err = sql::InSavepoint(
      conn,
      [&]() -> Error {
        auto now = info::RowsKey(ctx, conn);
        if (!now) return now.error();
        key = *now;
        if (kept != nullptr && kept->key == key) {
          rows = rowsOf(*kept);
          return {};
        }
        if (kept != nullptr && kept->key &&
            kept->key->validity == key.validity &&
            kept->key->next <= key.next) {
          std::vector<row> added;
          if (Error err = readInto(
                  conn,
                  "select uid, mid, time, size from info where uid >= ? "
                  "order by uid",
                  added, mids, static_cast<int64_t>(kept->key->next))) {
            return err;
          }
          auto count = sql::QueryInt(conn, "select count(*) from info");
          if (!count) return count.error();
          // An index made anew that drew the same UIDVALIDITY by chance
          // would not also hold the kept index's last row unchanged.
          int64_t same_last = 1;
          if (!kept->recs.empty()) {
            const msgRec& last = kept->recs.back();
            auto held = sql::QueryInt(
                conn, "select count(*) from info where uid = ? and mid = ?",
                static_cast<int64_t>(last.uid), kept->mid(last));
            if (!held) return held.error();
            same_last = *held;
          }
          if (same_last == 1 && kept->recs.size() + added.size() ==
                                    static_cast<uint64_t>(*count)) {
            rows = rowsOf(*kept);
            rows.insert(rows.end(), added.begin(), added.end());
            return {};
          }
        }
        return readInto(conn,
                        "select uid, mid, time, size from info order by uid",
                        rows, mids);
      },
      sql::Lock::kRead);
  if (err) return commerr::Fail(commerr::Trace(err));
  return std::pair(std::move(rows), key);
}

// A listing of cur/ by MID; of two names with one MID the later wins, and
// the earlier is kept among the others. The check joins it with every row,
// 100,000 of them in a big folder, after each change: a flat table probed
// in turn, whose slots and names the join reads ahead, spends far less of
// that time in allocation and cache misses than a map of nodes.
class namesByMid {
 public:
  explicit namesByMid(const std::vector<std::string>& names) {
    size_t size = 16;
    while (size < names.size() * 2) size <<= 1;
    slots_.resize(size);
    mask_ = size - 1;
    entries_.reserve(names.size());
    for (const std::string& name : names) {
      std::string_view mid = midOfName(name);
      if (mid.empty()) continue;
      // A file name is at most 255 bytes long.
      const entry e{name.data(), static_cast<uint32_t>(name.size()),
                    static_cast<uint16_t>(mid.size())};
      slot& s = slotOf(mid);
      if (s.at == 0) {
        entries_.push_back(e);
        s.at = static_cast<uint32_t>(entries_.size());
      } else {
        others_.emplace_back(entries_[s.at - 1].name,
                             entries_[s.at - 1].nameLen);
        entries_[s.at - 1] = e;
      }
    }
  }

  // Readies the slot of `mid` for a take soon after.
  void prefetchSlot(std::string_view mid) const {
    __builtin_prefetch(&slots_[home(mid)]);
  }
  // Readies the name that the slot of `mid` most likely holds.
  void prefetchName(std::string_view mid) const {
    const slot& s = slots_[home(mid)];
    if (s.at != 0) __builtin_prefetch(entries_[s.at - 1].name);
  }

  // The name of `mid` that no call took before; empty when there is none.
  std::string_view take(std::string_view mid) {
    const slot& s = slotOf(mid);
    if (s.at == 0) return {};
    entry& e = entries_[s.at - 1];
    if (e.taken) return {};
    e.taken = true;
    return std::string_view(e.name, e.nameLen);
  }

  // The names that a later name of their MID displaced.
  const std::vector<std::string_view>& others() const { return others_; }

  // The names that no call took.
  std::vector<std::string_view> rest() const {
    std::vector<std::string_view> left;
    for (const entry& e : entries_) {
      if (!e.taken) left.emplace_back(e.name, e.nameLen);
    }
    return left;
  }

 private:
  // A name, which begins with its MID.
  struct entry {
    const char* name = nullptr;
    uint32_t nameLen = 0;
    uint16_t midLen = 0;
    bool taken = false;
  };
  struct slot {
    uint32_t hash = 0;
    uint32_t at = 0;  // the entry's position + 1; 0: the slot is empty
  };

  // Where the probe for `mid` begins.
  size_t home(std::string_view mid) const {
    const size_t hash = std::hash<std::string_view>{}(mid);
    return hash & mask_;
  }

  // The slot of `mid`, given its hash when empty.
  slot& slotOf(std::string_view mid) {
    const size_t hash = std::hash<std::string_view>{}(mid);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.at == 0) {
        s.hash = tag;
        return s;
      }
      const entry& e = entries_[s.at - 1];
      if (s.hash == tag && std::string_view(e.name, e.midLen) == mid) return s;
    }
  }

  std::vector<entry> entries_;
  std::vector<std::string_view> others_;
  std::vector<slot> slots_;
  size_t mask_ = 0;
};

// Gives each record of `index` the generation in which its file name last
// changed, going by `prior`, the index it follows: a name other than the
// prior one is a change now, a message the prior one lacks is new.
void markFlagChanges(const msgIndex& prior, msgIndex& index) {
  auto old = prior.recs.begin();
  for (msgRec& rec : index.recs) {
    while (old != prior.recs.end() && old->uid < rec.uid) ++old;
    if (old == prior.recs.end() || old->uid != rec.uid) continue;
    rec.flagsAt =
        prior.name(*old) == index.name(rec) ? old->flagsAt : index.generation;
  }
}

// Calls `take` with the name of each entry of `dir` that is a message file,
// or with `any`, of each that is no directory, until it answers false. The
// others that are no message files are left alone (left_alone.h).
template <typename Take>
Error eachFile(const std::string& dir, bool any, Take take) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return commerr::FromErrno("open " + dir, errno);
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    const struct dirent* entry = ::readdir(d.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Most file systems tell the kind in the entry; others need a look.
    mode_t mode = modeOfEntryType(entry->d_type);
    if (mode == 0) {
      struct stat st;
      if (::fstatat(::dirfd(d.get()), entry->d_name, &st,
                    AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      mode = st.st_mode;
    }
    if (!S_ISREG(mode)) {
      if (any && !S_ISDIR(mode)) {
        if (!take(name)) return {};
      } else if (!any) {
        leaveAlone(dir, name, entry->d_ino, mode);
      }
      continue;
    }
    if (!take(name)) return {};
  }
  if (errno != 0) return commerr::FromErrno("read " + dir, errno);
  return {};
}

}  // namespace

uint64_t DirReads() { return dirReads.load(); }

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

info::NewRow rowOfFile(std::string_view name, const struct stat& st) {
  std::string mid(midOfName(name));
  auto seconds = info::MidTime(mid);
  return info::NewRow{std::move(mid), seconds ? *seconds : st.st_mtim.tv_sec,
                      st.st_size};
}

Error resizeRows(const context::Context& ctx, sqlite3* conn,
                 const std::vector<std::pair<uint64_t, int64_t>>& resized) {
  if (resized.empty()) return {};
  if (Error err = info::SetSizes(ctx, resized, conn)) return err;
  std::vector<uint64_t> uids;
  uids.reserve(resized.size());
  for (const auto& [uid, size] : resized) uids.push_back(uid);
  return msg::DropTexts(ctx, uids, conn);
}

// The clock is read before the times, and they before the rows and the
// listing: a change after any of them moves a time or the key, so that the
// next check looks again.
Result<dirTimes> lookAtDirs(const std::string& dir) {
  dirTimes seen;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &seen.clock);
  for (auto [part, time] :
       {std::pair{"/cur", &seen.cur}, std::pair{"/new", &seen.fresh}}) {
    const std::string path = dir + part;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      return commerr::Fail(commerr::FromErrno("stat " + path, errno));
    }
    if (!S_ISDIR(st.st_mode)) {
      return commerr::Fail(commerr::FromErrno("stat " + path, ENOTDIR));
    }
    *time = st.st_mtim;
  }
  return seen;
}

Result<std::vector<std::string>> listFiles(const std::string& dir) {
  ++dirReads;
  std::vector<std::string> names;
  if (Error err = eachFile(dir, false, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
      })) {
    return commerr::Fail(err);
  }
  return names;
}

namespace {

Result<bool> holdsAny(const std::string& dir, bool any) {
  bool found = false;
  if (Error err = eachFile(dir, any, [&](std::string_view) {
        found = true;
        return false;
      })) {
    return commerr::Fail(err);
  }
  return found;
}

}  // namespace

Result<bool> holdsFiles(const std::string& dir) { return holdsAny(dir, true); }

Error emptyNew(const std::string& dir) {
  auto names = listFiles(dir + "/new");
  if (!names) return commerr::Trace(names.error());
  const std::string cur = dir + "/cur";
  for (const std::string& name : *names) {
    if (::rename((dir + "/new/" + name).c_str(), (cur + "/" + name).c_str()) !=
        0) {
      if (errno == ENOENT) continue;
      return commerr::Trace(commerr::FromErrno("move " + name, errno));
    }
    noteChange(cur, name);
  }
  return {};
}

Result<bool> holdsMessageFiles(const std::string& dir) {
  return holdsAny(dir, false);
}

bool messageFileAt(int dir, const std::string& dir_path,
                   const std::string& name, struct stat* st) {
  if (::fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st->st_mode)) return true;
  leaveAlone(dir_path, name, st->st_ino, st->st_mode);
  return false;
}

Result<bool> folder::holds(const std::shared_ptr<const msgIndex>& kept,
                           const dirTimes& seen) {
  if (!kept || !kept->clean || !kept->key) return false;
  if (!sameTime(seen.cur, kept->curTime) ||
      !sameTime(seen.fresh, kept->newTime)) {
    return false;
  }
  // The key's statement costs more than the rest of a small command; a
  // connection that saw no commit since it last read it need not again.
  auto mark = markOfConn();
  if (!mark) return commerr::Fail(mark.error());
  const connSeen::rows now{kept->generation, *mark};
  if (held_.seen.rowsKey == now) return true;
  auto key = info::RowsKey(ctx_, conn_);
  if (!key) return commerr::Fail(commerr::Trace(key.error()));
  if (*kept->key != *key) return false;
  held_.seen.rowsKey = now;
  return true;
}

// An object of a folder removed or moved away reads nothing more: a folder
// made since under its name is another folder, whose files and kept index
// it must neither see nor mend through its own connection. A check that
// fails as the folder is taken apart under it meets a folder that is not
// there.
Result<std::shared_ptr<const msgIndex>> folder::check(const dirTimes* seen) {
  auto index = checkIndex(seen);
  if (!index && Removed()) {
    return commerr::Fail(
        commerr::Trace(vornerrors::ErrImapMailboxNameDoesNotExists));
  }
  return index;
}

Result<std::shared_ptr<const msgIndex>> folder::checkIndex(
    const dirTimes* seen) {
  if (conn_ == nullptr) return commerr::Fail(commerr::Trace(errClosed));
  if (Removed()) {
    return commerr::Fail(
        commerr::Trace(vornerrors::ErrImapMailboxNameDoesNotExists));
  }
  std::shared_ptr<const msgIndex> kept;
  {
    std::lock_guard lock(kept_->mu);
    kept = kept_->index;
  }
  dirTimes look;
  if (seen == nullptr) {
    auto now = lookAtDirs(path_);
    if (!now) return commerr::Fail(commerr::Trace(now.error()));
    look = *now;
    seen = &look;
  }
  auto holding = holds(kept, *seen);
  if (!holding) return commerr::Fail(holding.error());
  if (!*holding) {
    auto made = sharedCheck(false, kept.get(), seen);
    if (!made) return commerr::Fail(commerr::Trace(made.error()));
    kept = std::move(*made);
  }
  // A removal that began meanwhile waited for a check this object ran;
  // one it took from another may be of the folder's next incarnation.
  if (Removed()) {
    return commerr::Fail(
        commerr::Trace(vornerrors::ErrImapMailboxNameDoesNotExists));
  }
  index_ = std::move(kept);
  return index_;
}

// A file moved by another reader first is theirs to give a row. The rows
// are written without waiting for another connection's write, as the
// check's are: the reader may hold a write of its own on another. The
// moves are in the log of cur/ too, whose next follower gives a file the
// row that could not be written here.
Result<bool> folder::adoptNew() {
  const std::string fresh = path_ + "/new";
  const std::string cur = path_ + "/cur";
  auto names = listFiles(fresh);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  std::vector<info::NewRow> rows;
  for (const std::string& name : *names) {
    const std::string from = fresh + "/" + name;
    struct stat st;
    if (midOfName(name).empty() || ::lstat(from.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::rename(from.c_str(), (cur + "/" + name).c_str()) != 0) {
      if (errno == ENOENT) continue;
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("move " + name, errno)));
    }
    noteChange(cur, name);
    rows.push_back(rowOfFile(name, st));
  }
  if (rows.empty()) return true;
  auto wrote = uids::GivingUidsIfFree(conn_, rows.size(), [&]() -> Error {
    auto given = info::AddInfos(ctx_, rows, conn_);
    if (!given) return given.error();
    return uids::CheckBelowBound(conn_);
  });
  if (!wrote && !uids::IsBeyondBound(wrote.error())) {
    return commerr::Fail(commerr::Trace(wrote.error()));
  }
  return wrote && *wrote;
}

// A check that began before the call may have listed the folder before the
// caller's own change (a row it added, a file it removed), so only one that
// begins later answers it. However many sessions find the folder changed,
// one check at a time runs, and it serves all that asked before it began:
// each waits for at most the check running and the one after it. The check
// runs outside the mutex, and never waits for a writer, so a session that
// holds the write lock while it waits here keeps no check from ending.
Result<std::shared_ptr<const msgIndex>> folder::sharedCheck(
    bool repair, const msgIndex* rejected, const dirTimes* seen) {
  std::unique_lock lock(kept_->mu);
  const uint64_t wanted = kept_->checksBegun + 1;
  if (repair) kept_->repairNext = true;
  while (kept_->checksEnded < wanted) {
    if (kept_->checking) {
      kept_->checked.wait(lock);
      continue;
    }
    const uint64_t round = ++kept_->checksBegun;
    const bool afresh = std::exchange(kept_->repairNext, false);
    std::shared_ptr<const msgIndex> prior = kept_->index;
    kept_->checking = true;
    lock.unlock();
    Result<std::shared_ptr<const msgIndex>> made = prior;
    try {
      // A check that ended since may have found the folder as it is now;
      // the index the caller rejected still does not hold, and the
      // caller's look at the directories serves the check.
      std::optional<dirTimes> look;
      Result<bool> holding = false;
      if (!afresh && seen != nullptr && prior.get() == rejected) {
        look = *seen;
      } else if (!afresh) {
        auto now = lookAtDirs(path_);
        if (now) look = *now;
        holding = now ? holds(prior, *look)
                      : commerr::Fail(commerr::Trace(now.error()));
      }
      if (!holding) {
        made = commerr::Fail(holding.error());
      } else if (!*holding) {
        // What changed since the last check is followed where the log of
        // cur/ can tell; the folder is read again only where it cannot.
        Result<std::shared_ptr<const msgIndex>> followed = nullptr;
        if (!afresh && prior && look) followed = followIndex(prior, *look);
        if (!followed) {
          made = commerr::Fail(followed.error());
        } else if (*followed) {
          made = std::move(*followed);
        } else {
          made = reconcile(afresh ? nullptr : prior, prior.get(),
                           look ? &*look : nullptr);
        }
      }
    } catch (...) {
      lock.lock();
      kept_->checking = false;
      kept_->checked.notify_all();
      throw;
    }
    lock.lock();
    if (made) {
      kept_->index = *made;
      kept_->bytes = (*made)->bytes();
      kept_->checkErr = {};
    } else {
      kept_->checkErr = made.error();
    }
    kept_->checksEnded = round;
    kept_->checking = false;
    kept_->checked.notify_all();
  }
  if (kept_->checkErr) return commerr::Fail(kept_->checkErr);
  if (!kept_->index) return commerr::Fail(commerr::Trace(errClosed));
  return kept_->index;
}

std::shared_ptr<const msgIndex> folder::keptIndex() {
  std::lock_guard lock(kept_->mu);
  return kept_->index;
}

Error folder::Reconcile() {
  auto index = check();
  return index ? Error() : commerr::Trace(index.error());
}

Error folder::Repair() {
  if (conn_ == nullptr) return commerr::Trace(errClosed);
  auto made = sharedCheck(true);
  if (!made) return commerr::Trace(made.error());
  index_ = std::move(*made);
  return sql::RecountUsage(ctx_, conn_);
}

// Rows written by a program that keeps no usage row leave the row standing
// for rows it no longer counts: the usage and the count of messages that
// decisions and checks read from it would be wrong until it is counted
// again.
Error folder::settleUsage(const info::Key& key, const msgIndex& index) {
  int64_t bytes = 0;
  for (const msgRec& rec : index.recs) bytes += rec.size;
  const auto messages = static_cast<int64_t>(index.recs.size());
  auto stands = [&]() -> Result<bool> {
    auto now = info::RowsKey(ctx_, conn_);
    if (!now) return commerr::Fail(now.error());
    // Rows changed since: the next check looks again.
    if (*now != key) return true;
    auto same = sql::QueryInt(
        conn_,
        "select count(*) from info_usage u, info_version v "
        "where u.version = v.version and u.bytes = ? and u.messages = ?",
        bytes, messages);
    if (!same) return commerr::Fail(same.error());
    return *same == 1;
  };
  auto looked = stands();
  if (!looked) return commerr::Trace(looked.error());
  if (*looked) return {};
  auto counted = sql::InSavepointIfFree(conn_, [&]() -> Error {
    auto again = stands();
    if (!again) return again.error();
    return *again ? Error() : sql::RecountUsage(ctx_, conn_);
  });
  return counted ? Error() : commerr::Trace(counted.error());
}

Result<std::shared_ptr<const msgIndex>> folder::reconcile(
    const std::shared_ptr<const msgIndex>& kept, const msgIndex* prior,
    const dirTimes* seen) {
  const auto began = std::chrono::steady_clock::now();
  const std::string cur = path_ + "/cur";
  dirTimes look;
  auto lookNow = [&]() -> Error {
    auto now = lookAtDirs(path_);
    if (!now) return commerr::Trace(now.error());
    look = *now;
    return {};
  };
  if (seen != nullptr) {
    look = *seen;
  } else if (Error err = lookNow()) {
    return commerr::Fail(err);
  }
  // A file put into new/ after its listing but before the look that
  // follows the moves stays there under that look's time: the index does
  // not vouch for it, so that the next check moves it.
  bool new_left = false;
  if (!kept || !sameTime(look.fresh, kept->newTime)) {
    if (Error err = emptyNew(path_)) return commerr::Fail(err);
    // The moves changed both directories.
    if (Error err = lookNow()) return commerr::Fail(err);
    auto left = holdsMessageFiles(path_ + "/new");
    if (!left) return commerr::Fail(commerr::Trace(left.error()));
    new_left = *left;
  }

  std::deque<std::string> mids;
  auto read = readRows(ctx_, conn_, kept.get(), mids);
  if (!read) return commerr::Fail(commerr::Trace(read.error()));
  std::vector<row> rows = std::move(read->first);
  const info::Key rows_key = read->second;
  // The log that decisions follow once the rows hold the files begins
  // before the listing, so that a change meanwhile is in both.
  std::unique_ptr<dirChanges> log = curFollow::begin(cur);
  auto names = listFiles(cur);
  if (!names) return commerr::Fail(commerr::Trace(names.error()));
  namesByMid files(*names);

  // Each row with its file, named in a listing; the names of the files
  // without rows stay.
  struct joined {
    row r;
    std::string_view name;
  };
  std::vector<joined> found;
  found.reserve(rows.size());
  std::vector<row> missing;
  // The slots are probed in the order of the rows, which is not that of
  // the listing: readied a few rows ahead, their misses overlap.
  constexpr size_t kAhead = 8;
  for (size_t at = 0; at < rows.size(); ++at) {
    if (at + 2 * kAhead < rows.size()) {
      files.prefetchSlot(rows[at + 2 * kAhead].mid);
    }
    if (at + kAhead < rows.size()) files.prefetchName(rows[at + kAhead].mid);
    row& r = rows[at];
    std::string_view name = files.take(r.mid);
    if (name.empty()) {
      missing.push_back(std::move(r));
      continue;
    }
    found.push_back(joined{std::move(r), name});
  }
  std::vector<std::string_view> extra = files.rest();
  std::sort(extra.begin(), extra.end());

  // Another session's flag change while cur/ was read can hide its file
  // from the listing: a row goes only when a second listing misses it too.
  std::vector<uint64_t> gone;
  std::vector<std::string> again;
  if (!missing.empty()) {
    auto relisted = listFiles(cur);
    if (!relisted) return commerr::Fail(commerr::Trace(relisted.error()));
    again = std::move(*relisted);
    namesByMid second(again);
    for (row& r : missing) {
      std::string_view name = second.take(r.mid);
      if (name.empty()) {
        gone.push_back(r.uid);
      } else {
        found.push_back(joined{std::move(r), name});
      }
    }
  }

  // Every file listed is looked at: one without a row gets one, and one
  // whose size is not its row's was written in place, or was still being
  // written when its row came, so that the row takes its size (and its
  // texts go). New files get rows in name order, so their UIDs follow that
  // order.
  std::vector<info::NewRow> added;
  std::vector<std::string_view> added_names;
  std::vector<std::pair<uint64_t, int64_t>> resized;
  std::vector<size_t> resizedAt;  // where in `found`
  {
    std::vector<std::string_view> listed;
    listed.reserve(found.size() + extra.size());
    for (const joined& j : found) listed.push_back(j.name);
    listed.insert(listed.end(), extra.begin(), extra.end());
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(cur.c_str()), ::closedir);
    if (!d) return commerr::Fail(commerr::FromErrno("open " + cur, errno));
    const std::vector<std::optional<struct stat>> stats =
        statAll(::dirfd(d.get()), listed);
    for (size_t i = 0; i < found.size(); ++i) {
      // Gone or replaced meanwhile: the next check looks again.
      if (!stats[i] || !S_ISREG(stats[i]->st_mode)) continue;
      row& r = found[i].r;
      if (stats[i]->st_size == r.size) continue;
      resized.emplace_back(r.uid, stats[i]->st_size);
      resizedAt.push_back(i);
    }
    for (size_t i = 0; i < extra.size(); ++i) {
      const auto& st = stats[found.size() + i];
      // Gone meanwhile (expunged, or renamed and so in the next listing).
      if (!st || !S_ISREG(st->st_mode)) continue;
      added.push_back(rowOfFile(extra[i], *st));
      added_names.push_back(extra[i]);
    }
  }
  std::optional<info::Key> exact = rows_key;
  bool wrote_all = true;
  if (!gone.empty() || !added.empty() || !resized.empty()) {
    size_t recs = found.size() + added.size();
    size_t at = 0;
    do {
      const size_t end = std::min(added.size(), at + kRowsPerTransaction);
      const bool last = end == added.size();
      // Room for all that are left: one commit that waits for the disk.
      auto wrote =
          uids::GivingUidsIfFree(conn_, added.size() - at, [&]() -> Error {
            if (at == 0 && !gone.empty()) {
              if (Error err = info::DelInfos(ctx_, gone, conn_)) return err;
            }
            if (at == 0) {
              if (Error err = resizeRows(ctx_, conn_, resized)) return err;
            }
            std::vector<info::NewRow> piece(added.begin() + at,
                                            added.begin() + end);
            auto given = info::AddInfos(ctx_, piece, conn_);
            if (!given) return given.error();
            if (Error err = uids::CheckBelowBound(conn_)) return err;
            for (size_t i = 0; i < given->size(); ++i) {
              const info::NewRow& made = added[at + i];
              found.push_back(
                  joined{row{(*given)[i], made.mid, made.time, made.size},
                         added_names[at + i]});
            }
            if (!last) return {};
            // The rows stand exactly as the index will hold them unless others
            // changed some meanwhile.
            auto now = info::RowsKey(ctx_, conn_);
            if (!now) return now.error();
            auto count = msg::MsgCount(ctx_, conn_);
            if (!count) return count.error();
            exact = *count == recs ? std::optional(*now) : std::nullopt;
            return {};
          });
      if (!wrote && !uids::IsBeyondBound(wrote.error())) {
        return commerr::Fail(commerr::Trace(wrote.error()));
      }
      if (!wrote || !*wrote) {
        // Another connection is writing, most often a store between its
        // file's rename and its row, or took the room for UIDs meanwhile.
        // The files without rows stay out and the rows of removed files
        // stay in the database; the index holds no key, so the next check
        // looks again.
        exact.reset();
        wrote_all = false;
        break;
      }
      if (at == 0) {
        for (size_t k = 0; k < resized.size(); ++k) {
          found[resizedAt[k]].r.size = resized[k].second;
        }
      }
      at = end;
    } while (at < added.size());
  }

  std::sort(found.begin(), found.end(),
            [](const joined& a, const joined& b) { return a.r.uid < b.r.uid; });
  auto index = std::make_shared<msgIndex>();
  index->key = exact;
  index->curDir = cur + "/";
  index->recs.reserve(found.size());
  size_t name_bytes = 0;
  for (const joined& j : found) name_bytes += j.name.size();
  index->names.reserve(name_bytes);
  for (joined& j : found) {
    index->recs.push_back(msgRec{
        .uid = j.r.uid,
        .num = index->recs.size() + 1,
        .date = j.r.date,
        .size = j.r.size,
        .nameAt = static_cast<uint32_t>(index->names.size()),
        .nameLen = static_cast<uint16_t>(j.name.size()),
        .midLen = static_cast<uint16_t>(j.r.mid.size()),
    });
    index->names += j.name;
  }
  index->generation = nextGeneration();
  if (prior != nullptr) markFlagChanges(*prior, *index);
  index->msgCount = index->recs.size();
  index->uidMax = (exact ? exact->next : rows_key.next) - 1;
  if (!index->recs.empty()) {
    index->uidMax = std::max(index->uidMax, index->recs.back().uid);
  }
  // Times that moved while the directory was read vouch for nothing.
  auto after = modified(cur);
  index->curTime = look.cur;
  index->newTime = look.fresh;
  index->clean = !new_left && after && sameTime(*after, look.cur) &&
                 vouches(look.cur, look.clock) &&
                 vouches(look.fresh, look.clock);
  if (exact) {
    if (Error err = settleUsage(*exact, *index)) return commerr::Fail(err);
  }
  // Every file listed has its row: decisions and checks follow cur/ from
  // here, and an indexed folder's usage is its rows, not its tally. Rows
  // written beside the check (a store's, a decision's) are of files the
  // log, begun before the listing, tells; a check that could not write
  // some rows leaves their files to the next that reads the folder.
  {
    std::lock_guard following(kept_->follow.mu);
    if (log && wrote_all) {
      kept_->follow.arm(std::move(log), index, files.others(),
                        rows_key.validity,
                        std::chrono::steady_clock::now() - began);
    } else {
      kept_->follow.drop();
    }
  }
  if (wrote_all) forgetTally(*kept_);
  return std::shared_ptr<const msgIndex>(std::move(index));
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
