/*
 * Checks, normalises, reads and replaces files and directories through POSIX calls, turning a
 * failed call into a traced error that names the call and the path. CheckDataDir sorts what stat,
 * lstat and access checks say into one DirFault, which two functions put into words and
 * RefuseDataDir turns into a refusal. CleanPath works on text alone, while ResolvePath asks the
 * file system about the elements as it walks them. ReplaceFile ends in FsyncDir on the DirOf of
 * its target, since a rename lasts through a crash only once the directory is flushed.
 */
#include "lib/helpers/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"

namespace vorn::helpers {
namespace {

// The default reads errno at the moment of the call, so a caller that runs another system call
// first must save the number and pass it.
commerr::Error ErrnoTraced(const std::string& what, int errnum = errno) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

// A write may take only part of the text: if 4 of 10 bytes go out, the next turn offers the 6 from
// offset 4. An interrupted call repeats from the same offset.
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

// A NUL is refused because the system calls stop at it: "/tmp", NUL, "/x" would be checked as
// "/tmp".
bool IsAbsoluteDir(std::string_view text) {
  return text.starts_with('/') && text.find('\0') == std::string_view::npos;
}

namespace {

// Whether the server, by its effective identity, may add entries to the
// directory `dir` (a read-only mount refuses even root).
bool Writable(const std::string& dir) {
  // Adding an entry takes search permission on the directory as well as write permission.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether the server may open the files in the directory `dir`.
bool Searchable(const std::string& dir) {
  return ::faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

DirFault CheckDataDir(std::string_view dir, bool must_exist, DirUse use) {
  if (!IsAbsoluteDir(dir)) return DirFault::kNotAbsolute;
  const std::string path(dir);
  struct stat st;
  // stat follows links, so a link to a directory counts as that directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return DirFault::kNotDirectory;
    if (use == DirUse::kRead) {
      return Searchable(path) ? DirFault::kNone : DirFault::kUnreachable;
    }
    return Writable(path) ? DirFault::kNone : DirFault::kNotWritable;
  }
  // errno still belongs to the stat above; no call may come between them.
  if (errno == ENOTDIR) return DirFault::kUnderFile;
  if (errno != ENOENT) return DirFault::kUnreachable;
  if (must_exist) return DirFault::kMissing;
  // The missing levels are made from the nearest one that exists, which
  // "/" always does. A link that leads nowhere is no such level: mkdir(2)
  // makes nothing at its name.
  for (std::string level = path;; level = DirOf(level)) {
    // stat found nothing here, so a name that lstat does see is a link leading nowhere. With only
    // "/srv" there, "/srv/a/b" fails this test, its parent "/srv/a" is missing too, and the next
    // turn judges "/srv".
    if (::lstat(level.c_str(), &st) == 0) return DirFault::kCannotMake;
    const std::string parent = DirOf(level);
    if (::stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return DirFault::kUnderFile;
      return Writable(parent) ? DirFault::kNone : DirFault::kCannotMake;
    }
    if (errno != ENOENT) return DirFault::kUnreachable;
  }
}

std::string_view DirFaultNeed(DirFault fault) {
  switch (fault) {
    case DirFault::kNone:
      return "";
    case DirFault::kNotAbsolute:
      return kNeedAbsoluteDir;
    case DirFault::kMissing:
      return "каталог не существует";
    case DirFault::kUnreachable:
      return "каталог недоступен";
    case DirFault::kNotDirectory:
      return "это не каталог";
    case DirFault::kUnderFile:
      return "часть пути — не каталог";
    case DirFault::kCannotMake:
      return "сервер не может создать этот каталог";
    case DirFault::kNotWritable:
      return "сервер не может писать в этот каталог";
  }
  return "";
}

commerr::Error RefuseDataDir(const std::string& label, std::string_view dir) {
  const DirFault fault = CheckDataDir(dir);
  if (fault == DirFault::kNone) return {};
  return commerr::Refuse(label, std::string(DirFaultNeed(fault)));
}

std::string_view DirFaultText(DirFault fault) {
  switch (fault) {
    case DirFault::kNone:
      return "";
    case DirFault::kNotAbsolute:
      return "not an absolute path";
    case DirFault::kMissing:
      return "missing";
    case DirFault::kUnreachable:
      return "cannot be reached";
    case DirFault::kNotDirectory:
      return "not a directory";
    case DirFault::kUnderFile:
      return "a part of the path is not a directory";
    case DirFault::kCannotMake:
      return "cannot be made";
    case DirFault::kNotWritable:
      return "not writable";
  }
  return "";
}

// "/a/b" gives "/a", "/a" gives "/", and "/a/" gives "/a". "/" gives itself, so a climb by
// repeated calls ends there.
std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

commerr::Error FsyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoTraced("open " + dir);
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int errnum = errno;
  ::close(fd);
  return rc == 0 ? commerr::Error() : ErrnoTraced("fsync " + dir, errnum);
}

// Keeps a stack of elements that ".." pops: "/a/../../b//c/." becomes "/b/c". Links are not looked
// at, so the result may name another place than the system would reach.
std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In a relative path a leading ".." has nothing to cancel and stays, so "../../a" is
      // unchanged.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

commerr::Result<std::string> ResolvePath(std::string_view path) {
  // The kernel's limit of links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::string pending(path);
  if (!pending.starts_with('/')) {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return commerr::Fail(ErrnoTraced("getcwd"));
    }
    pending = std::string(cwd.c_str()) + "/" + pending;
  }
  // `pending` holds what is left to walk, `done` the walked part, free of
  // links; once an element is missing the rest is only cleaned.
  std::string done;
  // Never set back, even when a later ".." climbs to a directory that exists: from then on no
  // element is looked up.
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    const size_t slash = pending.find('/');
    const std::string part = pending.substr(0, slash);
    pending.erase(0, slash == std::string::npos ? pending.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.empty() ? "" : DirOf(done);
      // The root is held as an empty `done`, so that adding "/" and a name never doubles the
      // separator.
      if (done == "/") done.clear();
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat st;
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      // errno is fresh only if lstat ran, hence the test of `missing` first.
      if (!missing && errno != ENOENT) {
        return commerr::Fail(ErrnoTraced("lstat " + next));
      }
      missing = true;
      done = next;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Something other than a directory may stand only at the end of the path.
      if (!pending.empty() && !S_ISDIR(st.st_mode)) {
        return commerr::Fail(ErrnoTraced("lstat " + next, ENOTDIR));
      }
      done = next;
      continue;
    }
    // Counted over the whole walk, which is what ends a loop of links.
    if (++links > kMaxLinks) {
      return commerr::Fail(ErrnoTraced("lstat " + next, ELOOP));
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return commerr::Fail(ErrnoTraced("readlink " + next));
    // readlink adds no NUL; its return value is the only mark of the length.
    target.resize(static_cast<size_t>(n));
    if (target.starts_with('/')) done.clear();
    // The target is walked in place of the link, so links inside it are followed too. At
    // "/t/rel/db" with rel pointing to "data/users", `done` stays "/t" and `pending` becomes
    // "data/users/db".
    pending = target + "/" + pending;
  }
  return done.empty() ? std::string("/") : done;
}

commerr::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return commerr::Fail(ErrnoTraced("open " + path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before close so that it carries the errno of read.
      commerr::Error err = ErrnoTraced("read " + path);
      ::close(fd);
      return commerr::Fail(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

commerr::Error ReplaceFile(const std::string& path, const std::string& text) {
  return ReplaceFile(path, text, 0600);
}

commerr::Error ReplaceFile(const std::string& path, const std::string& text,
                           mode_t mode) {
  // A name of its own for every call: writers of one path at the same
  // moment must not write into, or rename away, each other's file.
  std::string tmp = path + ".tmp.XXXXXX";
  // mkostemp writes the chosen name into `tmp`, which the later steps and messages use.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoTraced("create " + tmp);
  commerr::Error err;
  // Sets the exact mode, which the umask does not narrow.
  if (::fchmod(fd, mode) != 0) err = ErrnoTraced("chmod " + tmp);
  if (!err) err = WriteAll(fd, text, tmp);
  // Must come before the rename, or a crash could leave `path` naming a file whose content never
  // reached the disk.
  if (!err && ::fsync(fd) != 0) err = ErrnoTraced("fsync " + tmp);
  // Closes on failure too, but an earlier error is the one kept.
  if (::close(fd) != 0 && !err) err = ErrnoTraced("close " + tmp);
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0)
    err = ErrnoTraced("rename " + tmp);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // An error from here comes after the rename: `path` already has the new text.
  return FsyncDir(DirOf(path));
}

}  // namespace vorn::helpers
