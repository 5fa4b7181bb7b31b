// File paths, and reading and replacing whole files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::helpers {

// `path` cleaned lexically: doubled separators, "." elements and ".."
// elements that follow a name are removed; ".." at the root is dropped. An
// empty result is ".".
std::string CleanPath(std::string_view path);

// `path` as the system reaches it: every symbolic link on the way followed
// (at most 40, as the kernel does; more fail with ELOOP), ".." taken after
// the link before it, and from the first element that is not there on the
// rest kept as written, cleaned. So two spellings of one place, a link to a
// directory and the directory itself, give one text, also while the place
// is away. A relative path is taken from the working directory. Fails when
// an element cannot be looked at or one that is there is no directory.
commerr::Result<std::string> ResolvePath(std::string_view path);

// Whether `text` can name a directory the server keeps data in: an absolute
// path, so that it never depends on the process's working directory.
bool IsAbsoluteDir(std::string_view text);

// What a form tells of a directory field that is empty or relative.
inline constexpr const char* kNeedAbsoluteDir =
    "нужен абсолютный путь к каталогу (начинается с «/»)";

// What keeps a path from naming a directory the server keeps data in.
enum class DirFault {
  kNone,
  kNotAbsolute,   // empty, relative, or holding a NUL
  kMissing,       // only where the directory must exist already
  kUnreachable,   // cannot be looked at (a search permission, an I/O error)
  kNotDirectory,  // a file of another kind
  kUnderFile,     // a part of the path above it is not a directory
  kCannotMake,    // missing, and its nearest existing parent not writable
  kNotWritable,   // a directory the server cannot add files to
};

// What the server does with the data in a directory.
enum class DirUse {
  kWrite,  // adds and replaces files there
  kRead,   // only reads the files there: one it cannot write serves
};

// The fault of `dir` as a directory the server keeps data in, for `use`, as
// this process sees it at the moment. A missing one is usable when the
// server can make it (its nearest existing parent a directory it may
// write), unless `must_exist`. Read from, an existing directory needs only
// to be searchable (else kUnreachable).
DirFault CheckDataDir(std::string_view dir, bool must_exist = false,
                      DirUse use = DirUse::kWrite);

// How a form words `fault` after the field's label; "" for kNone.
std::string_view DirFaultNeed(DirFault fault);

// The refusal of the directory field `label` (commerr::Refuse) when `dir`
// has a fault (CheckDataDir); no error when the server can keep data there.
commerr::Error RefuseDataDir(const std::string& label, std::string_view dir);

// How the journal words `fault`; "" for kNone.
std::string_view DirFaultText(DirFault fault);

// The directory part of `path` ("." when it has none).
std::string DirOf(const std::string& path);

// Flushes the entries of directory `dir` to disk.
commerr::Error FsyncDir(const std::string& dir);

// The whole content of the file at `path`; an error when it cannot be
// opened or read (a directory among them).
commerr::Result<std::string> ReadFile(const std::string& path);

// Replaces the file at `path` with `text` through a temporary file beside it
// (mode 0600): written, flushed to disk, renamed over `path`, and the
// directory flushed, so that a crash at any moment leaves the old content or
// the new one whole. Writers of one path at the same moment each leave a
// whole file; the last rename wins.
commerr::Error ReplaceFile(const std::string& path, const std::string& text);
// The same, the new file getting `mode`.
commerr::Error ReplaceFile(const std::string& path, const std::string& text,
                           mode_t mode);

}  // namespace vorn::helpers
