// A folder's usage as this process last read it, kept beside the folder's
// index so that a quota check need not open every folder of the mailbox.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>

namespace vorn::plugin_mailstorage_maildir::mbox {

struct keptFolder;

// What a usage was read under: the commits this process had made to the
// folder's index, the index file, and the folder's directories. While none
// of them moves, the usage stands: every row change is a commit, a new
// index is another file, and files put in or taken out by hand (which the
// folder is checked for before its usage is read) change the directories.
struct usageStamp {
  uint64_t commits = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t indexChanged = 0;  // ns
  int64_t curModified = 0;   // ns
  int64_t newModified = 0;   // ns
  bool operator==(const usageStamp&) const = default;
};

// A file time in nanoseconds.
int64_t nanosOf(const struct timespec& t);

// Whether every change of a file after `clock`, the coarse clock read
// before the file's stat, gives it a time other than `mtime`. The kernel
// stamps a change from that clock, so a change within the tick of the stat
// could leave the time as it was. A time without nanoseconds may come from
// a file system that keeps whole seconds.
bool vouches(const struct timespec& mtime, const struct timespec& clock);

// The stamp of `kept` now, taken before its usage is read; none when the
// folder has no index or a file cannot be looked at, or when one changed
// too recently for its time to tell a later change apart.
std::optional<usageStamp> stampUsage(keptFolder& kept);

// The usage kept for `kept` under `stamp`, if any.
std::optional<int64_t> keptUsageAt(keptFolder& kept, const usageStamp& stamp);

// Keeps `bytes`, read after `stamp` was taken.
void keepUsage(keptFolder& kept, const usageStamp& stamp, int64_t bytes);

// Counts every commit made through `conn`, a connection to the index of
// `kept`, which outlives it.
void countCommits(sqlite3* conn, keptFolder& kept);

namespace internal {
// Has stamps taken whatever the age of their times, for a test that
// changes folders faster than the clock ticks and would see kept usages
// stand and fall.
void TakeUsageTimesAsSettled(bool at_once);
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
