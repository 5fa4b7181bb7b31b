/*
 * Joins paths, creates directories durably and removes batches of files for the queue directory.
 * Failed system calls become traced errors through ErrnoTraced.
 */
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "lib/helpers/paths.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {
namespace {

commerr::Error ErrnoTraced(const std::string& what, int errnum) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return helpers::CleanPath(name);
  return helpers::CleanPath(dir + "/" + name);
}

// Recurses towards the root until a directory exists, then creates on the way back. With only "/a"
// present, "/a/b/c" makes "/a/b", flushes "/a", makes "/a/b/c" and flushes "/a/b".
commerr::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return ErrnoTraced("mkdir " + dir, ENOTDIR);
  }
  std::string parent = helpers::DirOf(dir);
  // A path that is its own parent ends the recursion.
  if (parent != dir) {
    if (commerr::Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved at once, because the stat inside IsDir may overwrite errno.
    int errnum = errno;
    // Made by another task in the meantime.
    if (errnum == EEXIST && IsDir(dir)) return {};
    return ErrnoTraced("mkdir " + dir, errnum);
  }
  return helpers::FsyncDir(parent);
}

commerr::Error RemoveFiles(const std::string& dir,
                           const std::vector<std::string>& names) {
  commerr::Error first;
  size_t failed = 0;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const std::string path = JoinPath(dir, name);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    if (++failed == 1) first = ErrnoTraced("remove " + path, errno);
  }
  // No failure returns the empty error and a single one returns as it is; with three, the text
  // starts "3 files not removed, the first:".
  if (failed <= 1) return first;
  return commerr::Trace(commerr::Wrap(
      fmt::format("{} files not removed, the first: {}", failed, first.Text()),
      first));
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
