// What the decisions and the checks of an indexed folder follow in its
// cur/: the names changed there since a check found the rows holding
// exactly the files it listed, so that a decision gives rows to the files
// that came and takes those of the files that went by looking at those
// names alone, and a check makes the index anew from the last one and those
// names, never listing cur/ or reading every row (see folder::followCur and
// folder::followIndex).
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin_mailstorage_maildir/mbox/dir_changes.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct msgIndex;

// What a decision made of the log of cur/ (folder::followCur).
enum class curFollowed {
  kUntold,  // the log cannot tell: the folder is to be read
  kHeld,    // the rows hold every file the log told of
  kLeft,    // some rows could not be written at once: the next decision
  // The rows hold every file the log told of, but the log holds this
  // process's changes alone, and no listing vouched for them since.
  kUnvouched,
};

// Where the kernel gives no watch, the log holds this process's own
// changes alone (dirChanges::noteChange), and cur/'s time tells that
// another program changed the folder: a time that moved while no change of
// this process came in is such a change, and the folder is read again. One
// that moved while changes of its own came may hide another program's
// among them: the rows then stand on the log for this long at most before
// the folder is read again.
inline constexpr std::chrono::seconds kOwnChangesTrustedFor{1};
// Readings of a folder of this many messages or more for another program's
// changes are at least kListingsApart times what the last one took apart
// (and kOwnChangesTrustedFor at most), so that a program that keeps
// changing a big folder costs a bounded share of the time, its changes
// counting a little later; a smaller folder is read at once.
inline constexpr size_t kListingsDeferredFrom = 4096;
inline constexpr int kListingsApart = 8;

// The state is under `mu`, which a decision or a check holds while it
// follows, so that they follow one after another. A check that lists cur/
// begins a log of its own before it lists, and takes the mutex only to put
// it in place once its rows are written: decisions go on following the last
// log meanwhile, and what they write, being what the files are, is what the
// check writes too.
struct curFollow {
  std::mutex mu;
  // The log of cur/ since the index `base` (see arm); none while the rows
  // are not known to hold the files (no check yet, or the log lost track).
  std::unique_ptr<dirChanges> log;
  std::shared_ptr<const msgIndex> base;
  // The UIDVALIDITY of the rows the log follows: an index made anew under
  // another is read again.
  uint64_t validity = 0;
  // Names of a MID, other than the one `base` gives it, that it had in the
  // check's listing or in the log since, and that were there when last
  // looked at: with that one, every file the MID may have.
  std::unordered_map<std::string, std::vector<std::string>> seen;
  size_t seenNames = 0;
  // A message the log told of since `base`, as the last decision left it:
  // the UID of its row (0: it has none, and no file) with the row's date,
  // the size of its file, which the row now holds, and the names it has
  // there, the first of which the next index gives it.
  struct told {
    uint64_t uid = 0;
    int64_t date = 0;
    int64_t size = 0;
    std::vector<std::string> names;
  };
  std::unordered_map<std::string, told> changed;
  // What `seen` and `changed` take, roughly; read without the mutex.
  std::atomic<size_t> seenBytes = 0;
  // For a log of this process's own changes: cur/'s time at the last look;
  // since when the rows stand on the log alone (see kOwnChangesTrustedFor),
  // none while a listing vouches for them; whether another program changed
  // cur/ since; and when the listing the log began with ended, and what it
  // took.
  struct timespec looked {};
  std::optional<std::chrono::steady_clock::time_point> trustedSince;
  bool othersChanged = false;
  std::chrono::steady_clock::time_point listedAt;
  std::chrono::nanoseconds listingTook{};
  // Since when a check reads the folder for another program's changes.
  std::optional<std::chrono::steady_clock::time_point> reading;

  // A log of `cur` begun for a check about to list it; where the kernel
  // gives no watch, a log of this process's own changes.
  static std::unique_ptr<dirChanges> begin(const std::string& cur);
  // Follows `from`, the log a check began before its listing, from
  // `index`, the check's, every file of whose listing has its row; the rows
  // hold exactly its files, or differ by what others changed in cur/ since,
  // which the log tells. `others` are the names the listing found beside
  // the one a MID has in `index`, `rows_validity` the UIDVALIDITY of the
  // rows, and `took` what the check took.
  void arm(std::unique_ptr<dirChanges> from,
           std::shared_ptr<const msgIndex> index,
           const std::vector<std::string_view>& others, uint64_t rows_validity,
           std::chrono::nanoseconds took);
  // Follows from `index`, made from `base` and `changed`, which it now
  // holds.
  void rebase(std::shared_ptr<const msgIndex> index);
  // Follows nothing, and ends the log, until the next check.
  void drop();
  // Notes `name` of `mid`, seen in the log.
  void see(std::string_view mid, std::string_view name);
  // Sets the names of `mid` that are there, besides the one of `base`.
  void found(const std::string& mid, std::vector<std::string> names);
  // Notes what the log told of `mid` now: see `told`.
  void note(const std::string& mid, told now);
  // Whether so many names were seen that a check, which lists cur/ once
  // and starts afresh, costs less than following them any longer.
  bool full() const;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
