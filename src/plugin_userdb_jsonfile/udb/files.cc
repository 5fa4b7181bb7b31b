#include "plugin_userdb_jsonfile/udb/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "plugin_userdb_jsonfile/udb/paths.h"

namespace vorn::jsonudb::udb {
namespace {

commerr::Error ErrnoTraced(const std::string& what, int errnum = errno) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

commerr::Error FsyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoTraced("open " + dir);
  int rc = ::fsync(fd);
  int errnum = errno;
  ::close(fd);
  return rc == 0 ? commerr::Error() : ErrnoTraced("fsync " + dir, errnum);
}

commerr::Error WriteAll(int fd, const std::string& text,
                        const std::string& name) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoTraced("write " + name);
    done += static_cast<size_t>(n);
  }
  return {};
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

commerr::Error ReplaceFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoTraced("open " + tmp);
  commerr::Error err;
  if (::fchmod(fd, 0600) != 0) err = ErrnoTraced("chmod " + tmp);
  if (!err) err = WriteAll(fd, text, tmp);
  if (!err && ::fsync(fd) != 0) err = ErrnoTraced("fsync " + tmp);
  if (::close(fd) != 0 && !err) err = ErrnoTraced("close " + tmp);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = ErrnoTraced("rename " + tmp);
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return FsyncDir(DirOf(path));
}

}  // namespace vorn::jsonudb::udb
