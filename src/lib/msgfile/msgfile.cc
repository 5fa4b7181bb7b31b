/*
 * Message files are raw POSIX descriptors held by two owners, a read-write buffer and a read-only
 * source, which share the helpers at the top for opening, reading, seeking and closing. A
 * descriptor of -1 marks a closed file, and the operations test for it before any system call.
 * Writes go straight to the descriptor, while two running counts tell how much was written and how
 * much of that has been started on its way to disk. Only Sync waits for the data to be durable, so
 * it comes after the last Write.
 */
#include "lib/msgfile/msgfile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "lib/msgview/entity_view.h"

namespace vorn::msgfile {
namespace {

using commerr::Error;
using commerr::Result;

// Reads errno, so call it straight after the failed system call, before a cleanup such as close
// can overwrite the cause.
Error pathError(std::string_view op, const std::string& path) {
  return commerr::FromErrno(fmt::format("{} {}", op, path), errno);
}

// `create` is O_CREAT or 0, and the mode counts only when the file is made. Without O_TRUNC an
// existing file keeps its bytes, and writing starts over them at position 0.
Result<int> openReadWrite(const std::string& path, int create) {
  const int fd = ::open(path.c_str(), O_RDWR | create | O_CLOEXEC, 0600);
  if (fd < 0) return commerr::Fail(commerr::Trace(pathError("open", path)));
  return fd;
}

// Only a regular file is a message file. A link is not followed (it would
// serve a file from elsewhere), and a FIFO neither waits for a writer at
// the opening nor is read: whatever is not a regular file fails as a file
// that is not there, as one that went.
Result<int> openMessageFile(const std::string& path, int access) {
  const int fd =
      ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A link, a directory opened for writing, a socket.
  if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO) {
    return commerr::Fail(pathError("open", path));
  }
  // The check is made on the descriptor, not the path, so it judges the very file that was opened
  // even if the path is replaced meanwhile.
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Reads of a regular file never wait on the flag, but stay plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  // Reached with an open descriptor for a FIFO or a directory opened read-only, say, and with -1
  // for the three errors let through above.
  if (fd >= 0) ::close(fd);
  return commerr::Fail(commerr::FromErrno(
      fmt::format("open {}: not a regular file", path), ENOENT));
}

// One read, so the count may be less than the buffer holds. A count of 0 comes back only for an
// empty buffer, which is answered first because read's own 0 means the end of the file, reported
// here as ErrEOF.
Result<size_t> readFd(int fd, const std::string& path, std::span<char> buffer) {
  if (fd < 0) return commerr::Fail(msgview::ErrInvalid);
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return commerr::Fail(commerr::ErrEOF);
    if (errno != EINTR) return commerr::Fail(pathError("read", path));
  }
}

Result<int64_t> seekFd(int fd, const std::string& path, int64_t offset,
                       int origin) {
  if (fd < 0) return commerr::Fail(msgview::ErrInvalid);
  int whence;
  switch (origin) {
    case vorntypes::kSeekStart:
      whence = SEEK_SET;
      break;
    case vorntypes::kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case vorntypes::kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      // No system call failed here, so errno is set by hand for pathError to pick up.
      errno = EINVAL;
      return commerr::Fail(pathError("seek", path));
  }
  const off_t pos = ::lseek(fd, offset, whence);
  if (pos < 0) return commerr::Fail(pathError("seek", path));
  return static_cast<int64_t>(pos);
}

// Closes `fd` and marks it closed. After EINTR the descriptor is gone all
// the same on Linux.
Error closeFd(int& fd, const std::string& path) {
  const int rc = ::close(fd);
  fd = -1;
  if (rc < 0 && errno != EINTR) return commerr::Trace(pathError("close", path));
  return {};
}

}  // namespace

fileReaderWriter::~fileReaderWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Error fileReaderWriter::Close() {
  if (fd_ < 0) return {};
  return closeFd(fd_, path_);
}

Error fileReaderWriter::Destroy() {
  // A failed close leaves the file in place, but the descriptor is already -1 by then, so a second
  // Destroy goes on to the removal.
  if (auto err = Close()) return commerr::Trace(err);
  if (::unlink(path_.c_str()) < 0 && errno != ENOENT) {
    return commerr::Trace(pathError("remove", path_));
  }
  return {};
}

vorntypes::Params& fileReaderWriter::GetParams() {
  params_.clear();
  return params_;
}

Error fileReaderWriter::ReOpen() {
  if (auto err = Close()) return commerr::Trace(err);
  auto fd = openReadWrite(path_, O_CREAT);
  if (!fd) return fd.error();
  fd_ = *fd;
  // The counts restart with the file position. If the open above fails, the buffer stays closed.
  written_ = sentBack_ = 0;
  return {};
}

Result<size_t> fileReaderWriter::Read(std::span<char> buffer) {
  return readFd(fd_, path_, buffer);
}

// Reads from the current position, not the start, so seek to 0 first after writing. A file of
// 70000 bytes may come as 65536, then 4464, then ErrEOF, which ends the loop as success.
Result<std::string> fileReaderWriter::ReadAll() {
  std::string out;
  char chunk[65536];
  for (;;) {
    auto n = Read(chunk);
    if (!n) {
      if (commerr::Is(n.error(), commerr::ErrEOF)) return out;
      return commerr::Fail(n.error());
    }
    out.append(chunk, *n);
  }
}

Result<int64_t> fileReaderWriter::Seek(int64_t offset, int origin) {
  return seekFd(fd_, path_, offset, origin);
}

Result<int64_t> fileReaderWriter::Size() {
  struct stat st;
  if (fd_ < 0) return commerr::Fail(commerr::Trace(msgview::ErrInvalid));
  if (::fstat(fd_, &st) < 0) {
    return commerr::Fail(commerr::Trace(pathError("stat", path_)));
  }
  return static_cast<int64_t>(st.st_size);
}

Error fileReaderWriter::Sync() {
  if (fd_ < 0) return msgview::ErrInvalid;
  if (::fsync(fd_) < 0) return pathError("sync", path_);
  return {};
}

Result<size_t> fileReaderWriter::Write(std::span<const char> data) {
  if (fd_ < 0) return commerr::Fail(msgview::ErrInvalid);
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from `done` until all of it is out.
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return commerr::Fail(pathError("write", path_));
    }
    done += static_cast<size_t>(n);
  }
  written_ += static_cast<int64_t>(done);
  // With a step of 1000, a first write of 600 starts nothing; a second makes 1200, and all 1200
  // bytes are started together.
  if (writebackEvery_ > 0 &&
      written_ - sentBack_ >= static_cast<int64_t>(writebackEvery_)) {
    StartWriteBack();
  }
  return done;
}

void fileReaderWriter::StartWriteBack() {
  // The second test matters: sync_file_range takes a length of 0 as "to the end of the file". The
  // counts serve as file offsets, which fits writing that runs on from offset 0 without seeks.
  if (fd_ < 0 || written_ == sentBack_) return;
  // Only a hint to the kernel: a failure leaves the pages to Sync.
  ::sync_file_range(fd_, sentBack_, written_ - sentBack_,
                    SYNC_FILE_RANGE_WRITE);
  sentBack_ = written_;
}

Result<std::shared_ptr<fileReaderWriter>> NewFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename) {
  auto fd = openReadWrite(path, O_CREAT);
  if (!fd) return commerr::Fail(fd.error());
  return std::make_shared<fileReaderWriter>(ctx, path, filename, *fd);
}

Result<std::shared_ptr<fileReaderWriter>> OpenFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename) {
  auto fd = openMessageFile(path, O_RDWR);
  if (!fd) return commerr::Fail(commerr::Trace(fd.error()));
  return std::make_shared<fileReaderWriter>(ctx, path, filename, *fd);
}

readOnlyFile::~readOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<readOnlyFile>> readOnlyFile::Open(
    const std::string& path) {
  auto fd = openMessageFile(path, O_RDONLY);
  if (!fd) return commerr::Fail(fd.error());
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<readOnlyFile>(new readOnlyFile(path, *fd));
}

Result<size_t> readOnlyFile::Read(std::span<char> buffer) {
  return readFd(fd_, path_, buffer);
}

Result<int64_t> readOnlyFile::Seek(int64_t offset, int origin) {
  return seekFd(fd_, path_, offset, origin);
}

Error readOnlyFile::Close() {
  if (fd_ < 0) return msgview::ErrInvalid;
  return closeFd(fd_, path_);
}

}  // namespace vorn::msgfile
