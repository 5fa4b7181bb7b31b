#include "plugin_mailstorage_maildir/mbox/mailboxes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "lib/commerr/commerr.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

struct closeDir {
  void operator()(DIR* d) const { ::closedir(d); }
};
using dirHandle = std::unique_ptr<DIR, closeDir>;

struct entry {
  std::string name;
  unsigned char type;  // a DT_ value
};

// Calls `take` with the name and the DT_ type of every entry of the open
// directory `d` but "." and ".."; a type that readdir does not give is
// looked up without following a link.
template <typename Take>
commerr::Error forEachEntry(DIR* d, const std::string& what, Take take) {
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      return errno == 0 ? commerr::Error()
                        : commerr::FromErrno("read " + what, errno);
    }
    const char* name = e->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
      continue;
    }
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return commerr::FromErrno("stat " + what, errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    take(name, type);
  }
}

// Removes `name` of the directory open as `parent`; `type` is its DT_
// value, DT_UNKNOWN when not known yet.
commerr::Error removeAt(int parent, const std::string& name,
                        unsigned char type) {
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? commerr::Error()
                             : commerr::FromErrno("stat " + name, errno);
    }
    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
  }
  if (type != DT_DIR) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return commerr::FromErrno("remove " + name, errno);
    }
    return {};
  }
  // O_NOFOLLOW: a directory swapped for a link since it was looked at
  // fails here instead of being entered.
  int fd = ::openat(parent, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? commerr::Error()
                           : commerr::FromErrno("open " + name, errno);
  }
  dirHandle d(::fdopendir(fd));
  if (!d) {
    int err = errno;
    ::close(fd);
    return commerr::FromErrno("open " + name, err);
  }
  // Read whole before removing: readdir may skip entries of a directory
  // that changes under it.
  std::vector<entry> entries;
  if (commerr::Error err =
          forEachEntry(d.get(), name, [&](const char* child, unsigned char t) {
            entries.push_back({child, t});
          })) {
    return err;
  }
  for (const entry& e : entries) {
    if (commerr::Error err = removeAt(::dirfd(d.get()), e.name, e.type)) {
      return err;
    }
  }
  d.reset();
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return commerr::FromErrno("remove " + name, errno);
  }
  return {};
}

}  // namespace

commerr::Result<std::vector<std::string>> MailboxNames(const std::string& dir) {
  dirHandle d(::opendir(dir.c_str()));
  if (!d) {
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("open " + dir, errno)));
  }
  std::vector<std::string> names;
  if (commerr::Error err =
          forEachEntry(d.get(), dir, [&](const char* name, unsigned char t) {
            if (t == DT_DIR) names.emplace_back(name);
          })) {
    return commerr::Fail(commerr::Trace(err));
  }
  return names;
}

commerr::Error RemoveMailbox(const std::string& dir, const std::string& name) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return commerr::Trace(commerr::FromErrno("open " + dir, errno));
  }
  commerr::Error err = removeAt(fd, name, DT_UNKNOWN);
  ::close(fd);
  return err ? commerr::Trace(err) : commerr::Error();
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
