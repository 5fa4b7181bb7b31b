#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// The log's size at which SQLite checkpoints after a commit when no hook
// of ours replaces its own.
constexpr int kCheckpointFrames = 1000;

// A file time this close to now may be shared by a change still to come.
std::atomic<int64_t> settledNs = 1'000'000'000;

int64_t nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int countCommit(void* kept, sqlite3* conn, const char* db, int frames) {
  static_cast<keptFolder*>(kept)->commits.fetch_add(1);
  if (frames >= kCheckpointFrames) (void)sqlite3_wal_checkpoint(conn, db);
  return SQLITE_OK;
}

}  // namespace

std::optional<usageStamp> stampUsage(keptFolder& kept) {
  usageStamp stamp;
  stamp.commits = kept.commits.load();
  struct stat index, cur, fresh;
  if (::stat(indexPath(kept.dir).c_str(), &index) != 0) {
    if (errno != ENOENT) return std::nullopt;
    stamp.indexed = false;
  }
  if (::stat((kept.dir + "/cur").c_str(), &cur) != 0 ||
      ::stat((kept.dir + "/new").c_str(), &fresh) != 0) {
    return std::nullopt;
  }
  if (stamp.indexed) {
    stamp.dev = index.st_dev;
    stamp.ino = index.st_ino;
    stamp.indexChanged = nanos(index.st_ctim);
  } else {
    stamp.commits = 0;
    stamp.dev = cur.st_dev;
    stamp.ino = cur.st_ino;
  }
  stamp.curModified = nanos(cur.st_mtim);
  stamp.newModified = nanos(fresh.st_mtim);
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settled = nanos(now) - settledNs.load();
  if (stamp.indexChanged > settled || stamp.curModified > settled ||
      stamp.newModified > settled) {
    return std::nullopt;
  }
  return stamp;
}

std::optional<int64_t> keptUsageAt(keptFolder& kept, const usageStamp& stamp) {
  std::lock_guard lock(kept.usageMu);
  if (!kept.usage || kept.usage->first != stamp) return std::nullopt;
  return kept.usage->second;
}

void keepUsage(keptFolder& kept, const usageStamp& stamp, int64_t bytes) {
  std::lock_guard lock(kept.usageMu);
  kept.usage.emplace(stamp, bytes);
}

void countCommits(sqlite3* conn, keptFolder& kept) {
  sqlite3_wal_hook(conn, countCommit, &kept);
}

dirsStamp stampOf(const struct timespec& cur, const struct timespec& fresh) {
  return dirsStamp{nanos(cur), nanos(fresh)};
}

void noteDirsIndexed(keptFolder& kept, const dirsStamp& seen) {
  std::lock_guard lock(kept.dirsMu);
  // A store that ended after the check's look carried a later note.
  const std::optional<dirsStamp>& noted = kept.dirsIndexed;
  if (noted && noted->cur >= seen.cur && noted->fresh >= seen.fresh) return;
  kept.dirsIndexed = seen;
}

bool dirsIndexed(keptFolder& kept) {
  std::lock_guard lock(kept.dirsMu);
  if (!kept.dirsIndexed) return false;
  struct stat cur, fresh;
  return ::stat((kept.dir + "/cur").c_str(), &cur) == 0 &&
         ::stat((kept.dir + "/new").c_str(), &fresh) == 0 &&
         *kept.dirsIndexed == stampOf(cur.st_mtim, fresh.st_mtim);
}

// The stores of this process move their files one at a time under the
// mutex, so that each finds cur/ as the one before left it.
commerr::Error movingIntoCur(keptFolder& kept,
                             const std::function<commerr::Error()>& move) {
  const std::string cur = kept.dir + "/cur";
  std::lock_guard lock(kept.dirsMu);
  struct stat before, after;
  const bool known = kept.dirsIndexed && ::stat(cur.c_str(), &before) == 0 &&
                     nanos(before.st_mtim) == kept.dirsIndexed->cur;
  commerr::Error err = move();
  if (known && ::stat(cur.c_str(), &after) == 0) {
    kept.dirsIndexed->cur = nanos(after.st_mtim);
  } else {
    kept.dirsIndexed.reset();
  }
  return err;
}

void forgetDirsIndexed(keptFolder& kept) {
  std::lock_guard lock(kept.dirsMu);
  kept.dirsIndexed.reset();
}

namespace internal {
void SetUsageSettleTime(std::chrono::nanoseconds settle) {
  settledNs = settle.count();
}
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
