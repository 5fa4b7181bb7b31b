#include "plugin_mailstorage_maildir/mbox/dir_changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// A file written in place or straight into the directory, rather than
// through another and moved in, is told once it is closed: its size may
// have changed since its name came.
constexpr uint32_t kTold = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_CLOSE_WRITE | IN_ONLYDIR;

// Names waiting in all logs of the process, beyond which logs that nobody
// takes from would hold memory for folders long idle.
constexpr size_t kWaitingInAll = size_t{1} << 16;

std::atomic<bool> watchNothing = false;

}  // namespace

// One queue of the kernel's for the whole process, read by whichever log
// is restarted or taken from, which hands each change to the logs of its
// directory. Several logs may watch one directory: the kernel gives them
// one watch.
struct watcher {
  std::mutex mu;
  int fd = -1;
  bool failed = false;
  std::unordered_map<int, std::vector<dirChanges*>> logs;
  // The logs of this process's own changes, by directory, and how many
  // there are; the count is read without the mutex.
  std::unordered_map<std::string, std::vector<dirChanges*>> own;
  std::atomic<size_t> owned = 0;
  size_t waiting = 0;

  // The queue, opened at the first use; false where the kernel gives none.
  bool open() {
    if (fd >= 0) return true;
    if (failed) return false;
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    failed = fd < 0;
    return !failed;
  }

  void lose(dirChanges& log) {
    waiting -= log.names_.size();
    log.names_.clear();
    log.lost_ = true;
  }

  void add(dirChanges& log, const std::string& name) {
    if (log.lost_ || !log.names_.insert(name).second) return;
    ++waiting;
    if (log.names_.size() > kWaitingPerLog || waiting > kWaitingInAll) {
      lose(log);
    }
  }

  void unwatch(dirChanges& log) {
    if (!log.own_.empty()) {
      auto found = own.find(log.own_);
      if (found != own.end()) {
        std::erase(found->second, &log);
        if (found->second.empty()) own.erase(found);
      }
      log.own_.clear();
      --owned;
    }
    log.whole_ = false;
    if (log.wd_ < 0) return;
    auto found = logs.find(log.wd_);
    if (found != logs.end()) {
      std::erase(found->second, &log);
      if (found->second.empty()) {
        ::inotify_rm_watch(fd, log.wd_);
        logs.erase(found);
      }
    }
    log.wd_ = -1;
  }

  // Hands every change queued so far to its logs.
  void drain() {
    if (fd < 0) return;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) return;  // EAGAIN: nothing more
      for (ssize_t at = 0; at < got;) {
        const auto* event =
            reinterpret_cast<const struct inotify_event*>(buf + at);
        at += sizeof(struct inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          for (auto& [wd, watching] : logs) {
            for (dirChanges* log : watching) lose(*log);
          }
          continue;
        }
        auto found = logs.find(event->wd);
        if (found == logs.end()) continue;
        // The directory is gone, and with it the watch.
        if (event->mask & IN_IGNORED) {
          for (dirChanges* log : found->second) {
            lose(*log);
            log->wd_ = -1;
            log->whole_ = false;
          }
          logs.erase(found);
          continue;
        }
        if (event->len == 0) continue;
        const std::string name(event->name);
        for (dirChanges* log : found->second) add(*log, name);
      }
    }
  }
};

namespace {

// Never destroyed: kept folders may still end while the process does.
watcher& theWatcher() {
  static watcher* w = new watcher;
  return *w;
}

}  // namespace

dirChanges::~dirChanges() { stop(); }

// The directory is looked at before and after its watch is added: the same
// one both times is the one watched.
bool dirChanges::restart(const std::string& dir, bool own) {
  watcher& w = theWatcher();
  std::lock_guard lock(w.mu);
  // What came before now is the old log's.
  w.drain();
  w.lose(*this);
  struct stat before;
  if (::stat(dir.c_str(), &before) != 0) {
    w.unwatch(*this);
    return false;
  }
  const bool watched = [&] {
    if (watchNothing || !w.open()) return false;
    if (wd_ >= 0 && dev_ == before.st_dev && ino_ == before.st_ino) {
      return true;
    }
    w.unwatch(*this);
    const int wd = ::inotify_add_watch(w.fd, dir.c_str(), kTold);
    if (wd < 0) return false;
    struct stat after;
    if (::stat(dir.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
      if (!w.logs.contains(wd)) ::inotify_rm_watch(w.fd, wd);
      return false;
    }
    wd_ = wd;
    whole_ = true;
    w.logs[wd].push_back(this);
    return true;
  }();
  if (!watched) {
    w.unwatch(*this);
    if (!own) return false;
    own_ = dir;
    w.own[dir].push_back(this);
    ++w.owned;
  }
  dev_ = before.st_dev;
  ino_ = before.st_ino;
  lost_ = false;
  return true;
}

std::optional<std::vector<std::string>> dirChanges::take(
    const std::string& dir) {
  struct stat now;
  const bool there = ::stat(dir.c_str(), &now) == 0;
  watcher& w = theWatcher();
  std::lock_guard lock(w.mu);
  w.drain();
  if (lost_ || (wd_ < 0 && own_.empty())) return std::nullopt;
  if (!there || now.st_dev != dev_ || now.st_ino != ino_) {
    w.lose(*this);
    return std::nullopt;
  }
  std::vector<std::string> names;
  names.reserve(names_.size());
  while (!names_.empty()) {
    names.push_back(std::move(names_.extract(names_.begin()).value()));
  }
  w.waiting -= names.size();
  return names;
}

void dirChanges::giveBack(const std::vector<std::string>& names) {
  watcher& w = theWatcher();
  std::lock_guard lock(w.mu);
  for (const std::string& name : names) w.add(*this, name);
}

void dirChanges::stop() {
  watcher& w = theWatcher();
  std::lock_guard lock(w.mu);
  w.unwatch(*this);
  w.lose(*this);
}

void noteChange(const std::string& dir, std::string_view name) {
  watcher& w = theWatcher();
  if (w.owned == 0) return;
  std::lock_guard lock(w.mu);
  auto found = w.own.find(dir);
  if (found == w.own.end()) return;
  const std::string named(name);
  for (dirChanges* log : found->second) w.add(*log, named);
}

void noteChangeOf(std::string_view path) {
  if (theWatcher().owned == 0) return;
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return;
  noteChange(std::string(path.substr(0, slash)), path.substr(slash + 1));
}

void awaitRenames(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // One entry or a few: the read waits for the directory all the same.
  alignas(struct dirent64) char buf[1024];
  (void)::getdents64(fd, buf, sizeof buf);
  ::close(fd);
}

namespace internal {
void WatchNothing(bool nothing) { watchNothing = nothing; }
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
