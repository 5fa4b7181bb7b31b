#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>

#include "plugin_mailstorage_maildir/mbox/info_db.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// The log's size at which SQLite checkpoints after a commit when no hook
// of ours replaces its own.
constexpr int kCheckpointFrames = 1000;

// Set by a test: stamps stand whatever the age of their times.
std::atomic<bool> settledAtOnce = false;

int countCommit(void* kept, sqlite3* conn, const char* db, int frames) {
  static_cast<keptFolder*>(kept)->commits.fetch_add(1);
  if (frames >= kCheckpointFrames) (void)sqlite3_wal_checkpoint(conn, db);
  return SQLITE_OK;
}

}  // namespace

int64_t nanosOf(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool vouches(const struct timespec& mtime, const struct timespec& clock) {
  if (mtime.tv_nsec == 0) return mtime.tv_sec + 2 <= clock.tv_sec;
  return mtime.tv_sec < clock.tv_sec ||
         (mtime.tv_sec == clock.tv_sec && mtime.tv_nsec < clock.tv_nsec);
}

// The clock is read before the times: a change after it moves one of them.
std::optional<usageStamp> stampUsage(keptFolder& kept) {
  usageStamp stamp;
  stamp.commits = kept.commits.load();
  timespec clock;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  struct stat index, cur, fresh;
  if (::stat(indexPath(kept.dir).c_str(), &index) != 0 ||
      ::stat((kept.dir + "/cur").c_str(), &cur) != 0 ||
      ::stat((kept.dir + "/new").c_str(), &fresh) != 0) {
    return std::nullopt;
  }
  stamp.dev = index.st_dev;
  stamp.ino = index.st_ino;
  stamp.indexChanged = nanosOf(index.st_ctim);
  stamp.curModified = nanosOf(cur.st_mtim);
  stamp.newModified = nanosOf(fresh.st_mtim);
  if (!settledAtOnce &&
      !(vouches(index.st_ctim, clock) && vouches(cur.st_mtim, clock) &&
        vouches(fresh.st_mtim, clock))) {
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

namespace internal {
void TakeUsageTimesAsSettled(bool at_once) { settledAtOnce = at_once; }
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
