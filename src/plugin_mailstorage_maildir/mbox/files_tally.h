// The usage of a folder that has no index (mail copied in that no client
// has opened yet): the sum of its files, each counted by name, so that a
// change to its directories costs a look at each name the change added or
// removed, never a look at every file again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "plugin_mailstorage_maildir/mbox/dir_changes.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

struct keptFolder;

// One directory's files as last listed: the log of the names changed since
// the listing, the directory's identity and time then, whether that time
// vouches for the listing, and each file's size.
struct dirTally {
  dirChanges log;
  bool listed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t modified = 0;  // ns
  bool vouched = false;
  std::unordered_map<std::string, int64_t> sizes;
  int64_t bytes = 0;
  size_t memory = 0;  // what `sizes` takes, roughly
};

// The tallies of a folder's cur/ and new/.
struct filesTally {
  dirTally cur;
  dirTally fresh;
};

// The bytes of the files in cur/ and new/ of `kept`, either of which may be
// missing (a folder going or gone). A directory is listed once; after that
// only the names its log tells are looked at (a file written in place among
// them, once it is closed), or, where there is no log, a directory whose
// time vouched for its last listing and has not moved since is not read,
// and one that moved is listed again with only the files it did not hold
// before looked at. Without a log, a file rewritten in place under the same
// name keeps the size it was counted with: the directory's time does not
// tell of it.
int64_t talliedUsage(keptFolder& kept);

// Forgets the tallies of `kept`, and ends their logs: the folder has an
// index now, or is about to go.
void forgetTally(keptFolder& kept);

namespace internal {
// Looks at message files by the tallies of this process: the test hook
// that shows how many a change cost.
uint64_t FileLooks();
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
