#include "plugin_userdb_jsonfile/udb/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

commerr::Error ErrnoTraced(const std::string& what, int errnum = errno) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

}  // namespace

commerr::Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return ErrnoTraced("mkdir " + dir, ENOTDIR);
  }
  std::string parent = DirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (commerr::Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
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

}  // namespace vorn::plugin_userdb_jsonfile::udb
