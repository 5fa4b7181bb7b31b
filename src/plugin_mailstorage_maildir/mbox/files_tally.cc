#include "plugin_mailstorage_maildir/mbox/files_tally.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// What a counted name costs in memory beyond its bytes: the node, the
// string and the bucket.
constexpr size_t kNameOverhead = 64;

std::atomic<uint64_t> fileLooks = 0;

// Forgets what `tally` counted.
void clear(dirTally& tally) {
  tally.log.stop();
  tally.listed = false;
  tally.vouched = false;
  tally.sizes = {};
  tally.bytes = 0;
  tally.memory = 0;
}

// Counts the names `changed` of `dir` anew: each is looked at, and counts
// with its size now while it is a file there.
void recount(dirTally& tally, const std::string& dir,
             const std::vector<std::string>& changed) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    clear(tally);
    return;
  }
  for (const std::string& name : changed) {
    ++fileLooks;
    struct stat file;
    const bool there = messageFileAt(fd, dir, name, &file);
    auto known = tally.sizes.find(name);
    if (known != tally.sizes.end()) {
      tally.bytes -= known->second;
      if (there) {
        known->second = file.st_size;
        tally.bytes += file.st_size;
      } else {
        tally.memory -= name.size() + kNameOverhead;
        tally.sizes.erase(known);
      }
    } else if (there) {
      tally.sizes.emplace(name, file.st_size);
      tally.bytes += file.st_size;
      tally.memory += name.size() + kNameOverhead;
    }
  }
  ::close(fd);
}

// The clock is read before the directory's time, and that before the
// listing: a change after either moves the time again. The log begins
// before the listing too, so that a change meanwhile is in both.
void tallyDir(dirTally& tally, const std::string& dir) {
  timespec clock;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    clear(tally);
    return;
  }
  const int64_t modified = nanosOf(st.st_mtim);
  const bool same =
      tally.listed && tally.dev == st.st_dev && tally.ino == st.st_ino;
  if (same) {
    if (auto changed = tally.log.take(dir)) {
      recount(tally, dir, *changed);
      return;
    }
    if (tally.vouched && tally.modified == modified) return;
  }
  (void)tally.log.restart(dir);
  auto names = listFiles(dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!names || fd < 0) {
    if (fd >= 0) ::close(fd);
    clear(tally);
    return;
  }
  std::unordered_map<std::string, int64_t> sizes;
  sizes.reserve(names->size());
  int64_t bytes = 0;
  size_t memory = 0;
  for (std::string& name : *names) {
    int64_t size = -1;
    if (same) {
      if (auto known = tally.sizes.find(name); known != tally.sizes.end()) {
        size = known->second;
      }
    }
    if (size < 0) {
      ++fileLooks;
      struct stat file;
      // Gone meanwhile, or not a message file.
      if (!messageFileAt(fd, dir, name, &file)) continue;
      size = file.st_size;
    }
    bytes += size;
    memory += name.size() + kNameOverhead;
    sizes.emplace(std::move(name), size);
  }
  ::close(fd);
  tally.listed = true;
  tally.dev = st.st_dev;
  tally.ino = st.st_ino;
  tally.modified = modified;
  tally.vouched = vouches(st.st_mtim, clock);
  tally.sizes = std::move(sizes);
  tally.bytes = bytes;
  tally.memory = memory;
}

}  // namespace

int64_t talliedUsage(keptFolder& kept) {
  std::lock_guard lock(kept.tallyMu);
  tallyDir(kept.tally.cur, kept.dir + "/cur");
  tallyDir(kept.tally.fresh, kept.dir + "/new");
  kept.tallyBytes = kept.tally.cur.memory + kept.tally.fresh.memory;
  return kept.tally.cur.bytes + kept.tally.fresh.bytes;
}

void forgetTally(keptFolder& kept) {
  std::lock_guard lock(kept.tallyMu);
  clear(kept.tally.cur);
  clear(kept.tally.fresh);
  kept.tallyBytes = 0;
}

namespace internal {
uint64_t FileLooks() { return fileLooks.load(); }
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
