#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uuid.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"

namespace vorn::queuelite::structs {
namespace {

using commerr::Error;
using commerr::Fail;
using commerr::Result;

Error ErrnoTraced(const std::string& what, int errnum) {
  return commerr::Trace(commerr::FromErrno(what, errnum));
}

Result<std::shared_ptr<fileReaderWriter>> OpenWith(const context::Context& ctx,
                                                   const std::string& path,
                                                   const std::string& name,
                                                   int flags) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600);
  if (fd < 0) return Fail(ErrnoTraced("open " + path, errno));
  return std::make_shared<fileReaderWriter>(ctx, name, path, fd);
}

}  // namespace

std::string SMTPQueueDirKey(const std::string& root) {
  return fmt::format("{}|SMTPQueueDir", root);
}

fileReaderWriter::~fileReaderWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Error fileReaderWriter::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    return ErrnoTraced("close " + path_, errno);
  }
  return {};
}

Error fileReaderWriter::Destroy() {
  if (Error err = Close()) return commerr::Trace(err);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return ErrnoTraced("remove " + path_, errno);
  }
  return {};
}

vorntypes::Params& fileReaderWriter::GetParams() {
  params_.clear();
  return params_;
}

Error fileReaderWriter::ReOpen() {
  if (Error err = Close()) return commerr::Trace(err);
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoTraced("open " + path_, errno);
  fd_ = fd;
  return {};
}

Result<size_t> fileReaderWriter::Read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(commerr::FromErrno("read " + path_, errno));
    if (n == 0 && !buffer.empty()) return Fail(commerr::ErrEOF);
    return static_cast<size_t>(n);
  }
}

Result<std::string> fileReaderWriter::ReadAll() {
  std::string out;
  char chunk[65536];
  for (;;) {
    auto n = Read(chunk);
    if (!n) {
      if (n.error() == commerr::ErrEOF) return out;
      return Fail(n.error());
    }
    out.append(chunk, *n);
  }
}

Result<int64_t> fileReaderWriter::Seek(int64_t offset, int origin) {
  int whence = origin == vorntypes::kSeekStart     ? SEEK_SET
               : origin == vorntypes::kSeekCurrent ? SEEK_CUR
               : origin == vorntypes::kSeekEnd     ? SEEK_END
                                                   : -1;
  off_t pos = ::lseek(fd_, offset, whence);
  if (pos < 0) return Fail(commerr::FromErrno("seek " + path_, errno));
  return static_cast<int64_t>(pos);
}

Result<int64_t> fileReaderWriter::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(ErrnoTraced("stat " + path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Error fileReaderWriter::Sync() {
  if (::fsync(fd_) != 0) return commerr::FromErrno("sync " + path_, errno);
  return {};
}

Result<size_t> fileReaderWriter::Write(std::span<const char> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(commerr::FromErrno("write " + path_, errno));
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::shared_ptr<fileReaderWriter>> NewFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& name) {
  return OpenWith(ctx, path, name, O_CREAT);
}

Result<std::shared_ptr<fileReaderWriter>> OpenFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& name) {
  return OpenWith(ctx, path, name, 0);
}

Result<std::string> QueueDir(const context::Context& ctx,
                             const std::string& root) {
  const auto& db = vorntypes::CtxValues(ctx).Settings;
  if (!db) return Fail(commerr::Trace(commerr::New("no settings database")));
  auto dir = db->GetString(ctx, SMTPQueueDirKey(root));
  if (!dir) return Fail(commerr::Trace(dir.error()));
  return *dir;
}

Result<std::shared_ptr<fileReaderWriter>> NewMsgReaderWriter(
    const context::Context& ctx, const std::string& root) {
  auto dir = QueueDir(ctx, root);
  if (!dir) return Fail(commerr::Trace(dir.error()));
  std::string spool = JoinPath(*dir, "spool");
  if (Error err = MkdirAll(spool, 0700)) return Fail(commerr::Trace(err));
  auto name = helpers::NewUUIDHex();
  if (!name) return Fail(commerr::Trace(name.error()));
  auto rw = NewFileReaderWriter(ctx, JoinPath(spool, *name), *name);
  if (!rw) return Fail(commerr::Trace(rw.error()));
  return rw;
}

}  // namespace vorn::queuelite::structs
