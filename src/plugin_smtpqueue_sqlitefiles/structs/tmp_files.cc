/*
 * Creates locked temporary files and clears out those whose lock is gone. Both sides rely on
 * flock, which the kernel drops when the last descriptor of the open file is closed, so a process
 * that dies leaves its files unlocked.
 */
#include "plugin_smtpqueue_sqlitefiles/structs/tmp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "lib/commerr/commerr.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {
namespace {

using commerr::Error;

Error ErrnoTraced(const std::string& what, int errnum) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

// Removes `path` when it is a regular file that nobody locks; the lock is
// held while removing, so that a creator that locks it afterwards finds its
// name gone.
Error RemoveUnlocked(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO without a writer
  // from hanging the sweep.
  int fd = ::open(path.c_str(),
                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};  // gone meanwhile, or not a plain file
  struct stat st;
  Error err;
  // LOCK_NB makes a file in use fail here at once; it is left alone and not reported as an error.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      err = ErrnoTraced("remove " + path, errno);
    }
  }
  ::close(fd);
  return err;
}

}  // namespace

TempLock& TempLock::operator=(TempLock&& other) noexcept {
  if (this != &other) {
    // Closes the lock held so far before taking over the other; the self-check keeps an object
    // from closing its own.
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TempLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second call harmless, such as the destructor's after an explicit
  // Release.
  fd_ = -1;
}

commerr::Result<TempLock> CreateLockedTemp(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return commerr::Fail(ErrnoTraced("create " + path, errno));
  // Owns the descriptor from here on, so each failing return closes it.
  TempLock lock(fd);
  if (::flock(fd, LOCK_EX) != 0) {
    return commerr::Fail(ErrnoTraced("lock " + path, errno));
  }
  struct stat held, named;
  if (::fstat(fd, &held) != 0) {
    return commerr::Fail(ErrnoTraced("stat " + path, errno));
  }
  // A sweep may have locked and unlinked the file before this flock succeeded. Device and inode
  // together tell whether the path still names the file held.
  if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
      named.st_dev != held.st_dev) {
    return commerr::Fail(ErrnoTraced("lock " + path, ENOENT));
  }
  return lock;
}

Error RemoveLeftoverTemps(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    // The directory is made at the first spill, so it may not exist yet.
    if (errno == ENOENT) return {};
    return ErrnoTraced("open " + dir, errno);
  }
  Error first;
  while (const dirent* entry = ::readdir(d.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Error err = RemoveUnlocked(JoinPath(dir, name));
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
