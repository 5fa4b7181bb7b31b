#include "plugin_mailstorage_maildir/mbox/files_tally.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/kept_index.h"
#include "plugin_mailstorage_maildir/mbox/kept_usage.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// What a counted name costs in memory beyond its bytes: the node, the
// string and the bucket.
constexpr size_t kNameOverhead = 64;

std::atomic<uint64_t> fileLooks = 0;

// The clock is read before the directory's time, and that before the
// listing: a change after either moves the time again.
void tallyDir(dirTally& tally, const std::string& dir) {
  timespec clock;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    tally = dirTally{};
    return;
  }
  const int64_t modified = nanosOf(st.st_mtim);
  const bool same =
      tally.listed && tally.dev == st.st_dev && tally.ino == st.st_ino;
  if (same && tally.vouched && tally.modified == modified) return;
  auto names = listFiles(dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!names || fd < 0) {
    if (fd >= 0) ::close(fd);
    tally = dirTally{};
    return;
  }
  dirTally now{.listed = true,
               .dev = st.st_dev,
               .ino = st.st_ino,
               .modified = modified,
               .vouched = vouches(st.st_mtim, clock)};
  now.sizes.reserve(names->size());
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
      if (::fstatat(fd, name.c_str(), &file, 0) != 0 ||
          !S_ISREG(file.st_mode)) {
        continue;
      }
      size = file.st_size;
    }
    now.bytes += size;
    now.memory += name.size() + kNameOverhead;
    now.sizes.emplace(std::move(name), size);
  }
  ::close(fd);
  tally = std::move(now);
}

}  // namespace

int64_t talliedUsage(keptFolder& kept) {
  std::lock_guard lock(kept.tallyMu);
  tallyDir(kept.tally.cur, kept.dir + "/cur");
  tallyDir(kept.tally.fresh, kept.dir + "/new");
  kept.tallyBytes = kept.tally.cur.memory + kept.tally.fresh.memory;
  return kept.tally.cur.bytes + kept.tally.fresh.bytes;
}

namespace internal {
uint64_t FileLooks() { return fileLooks.load(); }
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
