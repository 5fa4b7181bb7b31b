// The files of messages being received, in the "tmp" directory of the
// queue directory. The buffer writing such a file holds a lock on it for as
// long as the buffer lives, so a file that nobody locks is a leftover of a
// process that ended without removing it, and is safe to remove even while
// other sessions are still receiving into their own files.
#pragma once

#include <string>
#include <utility>

#include "lib/commerr/error.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {

// The lock on one temporary file, released when this goes.
class TempLock {
 public:
  TempLock() = default;
  explicit TempLock(int fd) : fd_(fd) {}
  TempLock(TempLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TempLock& operator=(TempLock&& other) noexcept;
  TempLock(const TempLock&) = delete;
  TempLock& operator=(const TempLock&) = delete;
  ~TempLock() { Release(); }

  void Release();

 private:
  int fd_ = -1;
};

// Creates the new file `path` (mode 0600, which must not exist) and locks
// it. A file removed by RemoveLeftoverTemps between its creation and the
// lock is reported as ENOENT.
commerr::Result<TempLock> CreateLockedTemp(const std::string& path);

// Removes the regular files of `dir` that no TempLock holds; a missing
// `dir` has none. A file that cannot be removed is skipped and the first
// such error is returned after the others are done.
commerr::Error RemoveLeftoverTemps(const std::string& dir);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
