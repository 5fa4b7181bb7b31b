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

// The state is under `mu`, which a decision holds while it follows, so that
// the decisions on a folder follow one after another. A check begins a log
// of its own before it lists cur/, and takes the mutex only to put it in
// place once its rows are written: decisions go on following the last log
// meanwhile, and what they write, being what the files are, is what the
// check writes too.
struct curFollow {
  std::mutex mu;
  // The log of cur/ since the check whose index is `base`; none while the
  // rows are not known to hold the files (no such check yet, or the log
  // lost track).
  std::unique_ptr<dirChanges> log;
  std::shared_ptr<const msgIndex> base;
  // Names of a MID, other than the one `base` gives it, that it had in the
  // check's listing or in the log since, and that were there when last
  // looked at: with that one, every file the MID may have.
  std::unordered_map<std::string, std::vector<std::string>> seen;
  size_t seenNames = 0;
  // What `seen` takes, roughly; read without the mutex.
  std::atomic<size_t> seenBytes = 0;

  // A log of `cur` begun for a check about to list it; none where the
  // kernel gives no watch.
  static std::unique_ptr<dirChanges> begin(const std::string& cur);
  // Follows `from`, the log a check began before its listing, with the
  // check's rows holding exactly the files of `index`; `others` are the
  // names the listing found beside the one a MID has in `index`.
  void arm(std::unique_ptr<dirChanges> from,
           std::shared_ptr<const msgIndex> index,
           const std::vector<std::string_view>& others);
  // Follows nothing, and ends the log, until the next check.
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
