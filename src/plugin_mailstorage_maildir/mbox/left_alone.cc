/*
 * Warns once about each directory entry that is not a message file, and turns readdir's entry
 * types into stat's mode bits. A process-wide set of keys, guarded by one mutex, decides whether a
 * warning is due, and an atomic counts those given.
 */
#include "plugin_mailstorage_maildir/mbox/left_alone.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>

#include "logutils/logutils.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// Entries remembered as told, beyond which the memory is let go: an entry
// told again after that costs one more line.
constexpr size_t kRemembered = 1 << 16;

std::mutex toldMu;
// Never deleted, so a thread that still checks a folder while the process exits finds the set
// intact. Callers hold toldMu for as long as they use the pointer.
std::unordered_set<std::string>* toldEntries() {
  static auto* told = new std::unordered_set<std::string>;
  return told;
}
std::atomic<size_t> toldCount = 0;

std::string_view kindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK:
      return "symbolic link";
    case S_IFIFO:
      return "FIFO";
    case S_IFSOCK:
      return "socket";
    case S_IFDIR:
      return "directory";
    case S_IFCHR:
    case S_IFBLK:
      return "device";
    default:
      return "special file";
  }
}

}  // namespace

void leaveAlone(std::string_view dir, std::string_view name, ino_t ino,
                mode_t mode) {
  // Entry "x" of "/m/cur" with inode 7 gives "/m/cur/x", a newline and "7"; a later "x" with inode
  // 8 is a new key and is told again.
  std::string key = fmt::format("{}/{}\n{}", dir, name, ino);
  {
    std::lock_guard lock(toldMu);
    auto* told = toldEntries();
    if (told->contains(key)) return;
    if (told->size() >= kRemembered) told->clear();
    told->insert(std::move(key));
  }
  // Counted and logged after toldMu is released, so other threads need not wait for the log call.
  ++toldCount;
  logutils::ServiceWarning(
      fmt::format("{}/{} is a {}, not a message file: left alone", dir, name,
                  kindOf(mode)),
      "Maildir");
}

mode_t modeOfEntryType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

namespace internal {
size_t LeftAloneTold() { return toldCount.load(); }
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
