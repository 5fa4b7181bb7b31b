// The usage of a folder that has no index (mail copied in that no client
// has opened yet): the sum of its files, each counted by name, so that a
// change to its directories costs a read of their entries and a look at
// each file that came, never a look at every file again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vorn::plugin_mailstorage_maildir::mbox {

struct keptFolder;

// One directory's files as last listed: the directory's identity and time
// then, whether that time vouches for the listing, and each file's size.
struct dirTally {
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
// missing (a folder going or gone). A directory whose time vouched for its
// last listing and has not moved since is not read; one that moved is
// listed, and only the files it did not hold before are looked at. A file
// rewritten in place under the same name keeps the size it was counted
// with, as the directory's time does not move for it.
int64_t talliedUsage(keptFolder& kept);

namespace internal {
// Looks at message files by the tallies of this process: the test hook
// that shows how many a change cost.
uint64_t FileLooks();
}  // namespace internal

}  // namespace vorn::plugin_mailstorage_maildir::mbox
