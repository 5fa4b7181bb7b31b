// What the usage decisions of an indexed folder follow in its cur/: the
// names changed there since a check found the rows holding exactly the
// files it listed, so that a decision gives rows to the files that came
// and takes those of the files that went by looking at those names alone,
// never listing cur/ or reading every row (see folder::followCur).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin_mailstorage_maildir/mbox/dir_changes.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct msgIndex;

// What a decision made of the log of cur/ (folder::followCur).
enum class curFollowed {
  kUntold,  // the log cannot tell: the folder is to be checked
  kHeld,    // the rows hold every file the log told of
  kLeft,    // some rows could not be written at once: the next decision
};

struct curFollow {
  // Held by a check from the restart of the log through the rows it
  // writes, and by a decision while it follows: no decision writes rows
  // between a check's listing and the check's own rows.
  std::mutex mu;
  dirChanges log;
  // The index of the check the log began with; none while the rows are
  // not known to hold the files (no such check yet, or the log lost track).
  std::shared_ptr<const msgIndex> base;
  // Names of a MID, other than the one `base` gives it, that it had in the
  // check's listing or in the log since, and that were there when last
  // looked at: with that one, every file the MID may have.
  std::unordered_map<std::string, std::vector<std::string>> seen;
  size_t seenNames = 0;
  // What `seen` takes, roughly; read without the mutex.
  std::atomic<size_t> seenBytes = 0;

  // Restarts the log of `cur` before a check's listing; decisions follow
  // nothing until arm. False when there is no log.
  bool restart(const std::string& cur);
  // The check's rows hold exactly the files of `index`; `others` are the
  // names its listing found beside the one a MID has in `index`.
  void arm(std::shared_ptr<const msgIndex> index,
           const std::vector<std::string_view>& others);
  // Follows nothing until the next check.
  void drop();
  // Notes `name` of `mid`, seen in the log.
  void see(std::string_view mid, std::string_view name);
  // Sets the names of `mid` that are there, besides the one of `base`.
  void found(const std::string& mid, std::vector<std::string> names);
  // Whether so many names were seen that a check, which lists cur/ once
  // and starts afresh, costs less than following them any longer.
  bool full() const;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
