// The names that came into or went out of a directory, as the kernel tells
// this process, so that the names another program added to or removed from
// a big directory are had without reading it: a read of 100,000 entries
// costs tens of milliseconds, a told change what it is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorn::plugin_mailstorage_maildir::mbox {

// Names waiting in one log, beyond which a read of the directory costs less
// than a look at each.
inline constexpr size_t kWaitingPerLog = 4096;

// The log of one directory: every name created, removed or moved in or out
// of it from a restart on (a directory's among them, which its taker finds
// to be no message), and every file written there and closed, each kept
// once until a take. The log loses track, which its next take answers, when
// the directory is removed, when more names wait in it than a read of the
// directory costs, or in every log of the process at once when the kernel's
// queue of changes overflowed. Thread-safe.
class dirChanges {
 public:
  dirChanges() = default;
  ~dirChanges();
  dirChanges(const dirChanges&) = delete;
  dirChanges& operator=(const dirChanges&) = delete;

  // Begins the log of the directory `dir` anew: the names changed from here
  // on are kept, those before dropped. False, the log lost, when the kernel
  // gives no watch of it; with `own` the log is then begun all the same, on
  // the names this process notes changing there alone (noteChange).
  bool restart(const std::string& dir, bool own = false);
  // Whether the kernel tells the log, and so every change of the directory
  // whoever made it; a log begun on this process's own changes is not.
  bool whole() const { return whole_; }
  // The names changed since the restart or the last take, each once, in no
  // order; none when the log lost track of them, or when `dir` is no longer
  // the directory it watches.
  std::optional<std::vector<std::string>> take(const std::string& dir);
  // Has the next take answer `names` too: taken, but not acted on.
  void giveBack(const std::vector<std::string>& names);
  // Ends the log, until the next restart.
  void stop();

 private:
  friend struct watcher;
  // Under the watcher's mutex.
  int wd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool lost_ = true;
  bool whole_ = false;
  // The directory of a log of this process's own changes; empty otherwise.
  std::string own_;
  std::unordered_set<std::string> names_;
};

// Notes that this process changed the entry `name` of the directory `dir`
// (made, removed, renamed or wrote it), for the logs of that directory that
// the kernel does not tell. Cheap while there is none.
void noteChange(const std::string& dir, std::string_view name);
// noteChange of the entry that `path` names.
void noteChangeOf(std::string_view path);

// Waits until a rename into or out of `dir` that had begun has been told to
// the logs: the kernel tells both names of a rename while it holds the
// directory, and a read of the directory waits for that hold. A log whose
// take met a name gone may meet its new name only after this.
void awaitRenames(const std::string& dir);

namespace internal {
// Has every restart fail, as where the kernel gives no watch: the test
// hook of the ways a folder takes without a log.
void WatchNothing(bool nothing);
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
