// A folder's usage as this process last read it, kept beside the folder's
// index so that a quota check need not open every folder of the mailbox,
// and the times of the folder's directories under which its index held
// every file, so that a quota check need not list them.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct keptFolder;

// What a usage was read under: the commits this process had made to the
// folder's index, the index file, and the folder's directories. While none
// of them moves, the usage stands: every row change is a commit, a new
// index is another file, and files put in or taken out by hand (which the
// folder is checked for before its usage is read) change the directories.
// A folder without an index (mail copied in that no client has opened
// yet), whose usage is the sum of its files, has a stamp of its
// directories alone: their times, and cur/ itself in place of the index,
// so that another folder put in its place by hand is another stamp.
struct usageStamp {
  bool indexed = true;
  uint64_t commits = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t indexChanged = 0;  // ns
  int64_t curModified = 0;   // ns
  int64_t newModified = 0;   // ns
  bool operator==(const usageStamp&) const = default;
};

// The stamp of `kept` now, taken before its usage is read, of a folder
// without an index where it has none; none when a file cannot be looked
// at, or when one changed too recently for its time to tell a later
// change apart (a directory's time moves in steps of the kernel's clock
// tick).
std::optional<usageStamp> stampUsage(keptFolder& kept);

// The usage kept for `kept` under `stamp`, if any.
std::optional<int64_t> keptUsageAt(keptFolder& kept, const usageStamp& stamp);

// Keeps `bytes`, read after `stamp` was taken.
void keepUsage(keptFolder& kept, const usageStamp& stamp, int64_t bytes);

// Counts every commit made through `conn`, a connection to the index of
// `kept`, which outlives it.
void countCommits(sqlite3* conn, keptFolder& kept);

// The modification times of a folder's cur/ and new/ (ns).
struct dirsStamp {
  int64_t cur = 0;
  int64_t fresh = 0;
  bool operator==(const dirsStamp&) const = default;
};

// The stamp of `cur` and `fresh`, the times of a folder's cur/ and new/.
dirsStamp stampOf(const struct timespec& cur, const struct timespec& fresh);

// Notes that every file the directories of `kept` held at `seen` has its
// row: a check found them so, with times that vouch for its listing.
void noteDirsIndexed(keptFolder& kept, const dirsStamp& seen);

// Whether the directories of `kept` are now as the last note left them:
// then no file came or went but those whose rows their stores wrote. They
// are looked at under the note's mutex, so that no store of this process
// moves a file between the look and the comparison. A change within a
// clock tick of such a store may pass unseen.
bool dirsIndexed(keptFolder& kept);

// Runs `move`, which puts files into cur/ of `kept` whose rows the caller
// writes next, and carries the last note across the change it makes to
// cur/ when nothing else had changed the directory since. A caller whose
// rows then fail calls forgetDirsIndexed.
commerr::Error movingIntoCur(keptFolder& kept,
                             const std::function<commerr::Error()>& move);

// Drops the last note: the next reader of the usage checks the folder.
void forgetDirsIndexed(keptFolder& kept);

namespace internal {
// How old every file time of a stamp must be (a second): a test that
// changes folders faster than that sets it to nothing, to see kept usages
// stand and fall.
void SetUsageSettleTime(std::chrono::nanoseconds settle);
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
