/*
 * Reads a database file and hands out its parsed form, immutable and shared, from a process-wide
 * table keyed by path. An entry is used only while the file's stat data equals what was stored
 * with it; otherwise the file is read, decoded and the entry replaced. The table's mutex is held
 * for a lookup or a store but not while reading and decoding, so two threads that both miss may
 * each parse the file, and the later store stays.
 */
#include "plugin_userdb_jsonfile/udb/parsed_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugin_userdb_jsonfile/udb/codec.h"

namespace vorn::plugin_userdb_jsonfile::udb {
namespace {

// Stands in for comparing contents. A file renamed over the path shows up by its inode, a rewrite
// in place of equal length by its times; ctime moves even when mtime is set back.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0;
  int64_t ctime_sec = 0, ctime_nsec = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev,         st.st_ino,          st.st_size,
          st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

struct Entry {
  FileIdentity identity;
  std::shared_ptr<const structs::JsonDB> db;
};

std::mutex& CacheLock() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::map<std::string, Entry>& Cache() {
  static auto* cache = new std::map<std::string, Entry>;
  return *cache;
}

// Null when the path is absent or its entry is stale; a stale entry stays until Store replaces it.
// The caller gets its own reference, so a later replacement does not free the database under it.
std::shared_ptr<const structs::JsonDB> Lookup(const std::string& path,
                                              const FileIdentity& identity) {
  std::lock_guard guard(CacheLock());
  auto it = Cache().find(path);
  if (it == Cache().end() || !(it->second.identity == identity)) return nullptr;
  return it->second.db;
}

void Store(const std::string& path, const FileIdentity& identity,
           std::shared_ptr<const structs::JsonDB> db) {
  std::lock_guard guard(CacheLock());
  Cache()[path] = Entry{identity, std::move(db)};
}

// The size only reserves memory; reading goes on until read returns 0, so a file that grew or
// shrank since the stat is still read to its end.
commerr::Result<std::string> ReadAll(int fd, const std::string& path,
                                     off_t size_hint) {
  std::string text;
  text.reserve(size_hint > 0 ? static_cast<size_t>(size_hint) : 0);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return commerr::Fail(
          commerr::Trace(commerr::FromErrno("read " + path, errno)));
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Closes the file on every way out of ReadParsed.
class FileCloser {
 public:
  // Keeps references to the context and path, so both must outlive it. A failed close is only
  // logged and does not alter the result.
  FileCloser(const context::Context& ctx, int fd, const std::string& path)
      : ctx_(ctx), fd_(fd), path_(path) {}
  ~FileCloser() {
    if (::close(fd_) != 0) {
      journal::Debug(
          ctx_, commerr::Trace(commerr::FromErrno("close " + path_, errno)));
    }
  }

 private:
  const context::Context& ctx_;
  int fd_;
  const std::string& path_;
};

}  // namespace

// `seen` may be null; when it matches the cached entry, the file is not opened at all. A failure
// to open, read or decode leaves the cache as it was.
commerr::Result<std::shared_ptr<const structs::JsonDB>> ReadParsed(
    const context::Context& ctx, const std::string& path,
    const struct stat* seen) {
  // The file at the path had that identity a moment ago, as an opened one
  // would have now: a copy of it is still the file's content.
  if (seen != nullptr) {
    if (auto db = Lookup(path, IdentityOf(*seen))) return db;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("open " + path, errno)));
  }
  FileCloser closer(ctx, fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return commerr::Fail(
        commerr::Trace(commerr::FromErrno("stat " + path, errno)));
  }
  // The identity is taken from the open file, so the copy answered is the
  // content of the very file that is read below when the copy is stale.
  FileIdentity identity = IdentityOf(st);
  if (auto db = Lookup(path, identity)) return db;
  auto text = ReadAll(fd, path, st.st_size);
  if (!text) return commerr::Fail(text.error());
  auto decoded = DecodeDB(*text);
  if (!decoded) {
    return commerr::Fail(commerr::Trace(commerr::Wrap(
        "decode " + path + ": " + decoded.error().Text(), decoded.error())));
  }
  auto db = std::make_shared<const structs::JsonDB>(std::move(*decoded));
  // Stored under the identity taken before reading, so a write that changes the file's stat data
  // afterwards makes the next call miss and read again.
  Store(path, identity, db);
  return db;
}

}  // namespace vorn::plugin_userdb_jsonfile::udb
