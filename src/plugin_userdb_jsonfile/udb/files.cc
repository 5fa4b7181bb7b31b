/*
 * Creates directories and the first, empty database file through direct system calls, reporting
 * failures as traced errors built from errno. CreateEmptyDB makes the directory, creates the file
 * exclusively, writes and syncs it, and then syncs the directory.
 */
#include "plugin_userdb_jsonfile/udb/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"
#include "plugin_userdb_jsonfile/structs/structs.h"
#include "plugin_userdb_jsonfile/udb/codec.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// The default argument is evaluated at each call and so takes errno as it is there; a caller that
// runs another system call first must pass the saved value.
commerr::Error ErrnoTraced(const std::string& what, int errnum = errno) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

commerr::Error WriteAll(int fd, std::string_view text,
                        const std::string& path) {
  // write may accept only part of the text, so the rest is offered again; an interrupted call is
  // simply repeated.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoTraced("write " + path);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Whether the open file `fd` is still the one at `path`.
bool StillAt(int fd, const std::string& path) {
  struct stat open, named;
  // Device and inode together identify a file. If either lookup fails the answer is no, and the
  // caller then removes nothing.
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

commerr::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    // stat succeeded, so errno says nothing here and the code is given explicitly.
    return ErrnoTraced("mkdir " + dir, ENOTDIR);
  }
  // Missing parents are made from the top down: with only /a present, /a/b/c makes /a/b first.
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (commerr::Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Kept because the stat below may overwrite errno.
    int errnum = errno;
    // Made by someone else in the meantime.
    if (errnum == EEXIST && ::stat(dir.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      return {};
    }
    return ErrnoTraced("mkdir " + dir, errnum);
  }
  return {};
}

commerr::Result<bool> CreateEmptyDB(const std::string& path) {
  if (commerr::Error err = MkdirAll(DirOf(path), 0700)) {
    return commerr::Fail(err);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Anything at the path counts, a directory included.
    if (errno == EEXIST) return false;
    return commerr::Fail(ErrnoTraced("create " + path));
  }
  commerr::Error err;
  // The mode whatever the process's file-creation mask.
  if (::fchmod(fd, 0600) != 0) err = ErrnoTraced("chmod " + path);
  if (!err) err = WriteAll(fd, EncodeDB(structs::JsonDB()), path);
  if (!err && ::fsync(fd) != 0) err = ErrnoTraced("fsync " + path);
  // A half-written file would fail every read: it goes, unless a database
  // has been put in its place meanwhile.
  if (err && StillAt(fd, path)) ::unlink(path.c_str());
  // Closed only after StillAt, which needs the open descriptor; an earlier error takes precedence
  // over one from close.
  if (::close(fd) != 0 && !err) err = ErrnoTraced("close " + path);
  // Syncing the file does not cover its name in the directory, which needs a sync of its own to
  // survive a crash.
  if (!err) err = helpers::FsyncDir(DirOf(path));
  if (err) return commerr::Fail(err);
  return true;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
