// Message files: the read-write buffer of a message being stored, queued or
// copied, and a read-only file that messages are parsed from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/rawmessage/stream.h"
#include "lib/vorntypes/message.h"

namespace vorn::msgfile {

// A message file opened for reading and writing. It carries the IMAP flag
// names the message is to have, in memory only; the path it was opened
// with stays its name even when the file is moved.
class fileReaderWriter final : public vorntypes::MessageReaderWriter {
 public:
  fileReaderWriter(context::Context ctx, std::string path, std::string filename,
                   int fd)
      : filename_(std::move(filename)),
        path_(std::move(path)),
        fd_(fd),
        ctx_(std::move(ctx)) {}
  ~fileReaderWriter() override;
  fileReaderWriter(const fileReaderWriter&) = delete;
  fileReaderWriter& operator=(const fileReaderWriter&) = delete;

  // Closing a buffer that is already closed succeeds, so a failure path
  // may close and then destroy without losing the file removal.
  commerr::Error Close() override;
  // Closes the file, then removes it by its path; a file that is already
  // gone counts as removed.
  commerr::Error Destroy() override;
  std::string FileName() override { return filename_; }
  std::vector<std::string> GetFlags() override { return flags_; }
  std::string Name() override { return path_; }
  // An empty map, emptied at every call.
  vorntypes::Params& GetParams() override;
  // Closes the file and opens the same path again at position 0, created
  // when missing.
  commerr::Error ReOpen() override;
  // Reading, writing, seeking, sizing and syncing a closed buffer fail
  // with msgview::ErrInvalid instead of reaching a stale descriptor.
  commerr::Result<size_t> Read(std::span<char> buffer) override;
  commerr::Result<std::string> ReadAll() override;
  commerr::Result<int64_t> Seek(int64_t offset, int origin) override;
  void SetFlags(std::vector<std::string> flags) override {
    flags_ = std::move(flags);
  }
  commerr::Result<int64_t> Size() override;
  // Flushes the file to disk.
  commerr::Error Sync() override;
  commerr::Result<size_t> Write(std::span<const char> data) override;
  // From now on, every `bytes` written start their way to the disk at
  // once, without waiting: a large message then overlaps its disk writes
  // with its arrival, and the Sync that stores it waits only for the tail.
  // It syncs nothing: Sync is still what makes the file durable.
  void WriteBackEvery(size_t bytes) { writebackEvery_ = bytes; }
  // Starts the rest of what was written on its way to the disk, without
  // waiting, so that work done before the Sync overlaps the disk's.
  void StartWriteBack();

 private:
  std::string filename_;
  std::string path_;
  int fd_;                     // -1 once closed
  size_t writebackEvery_ = 0;  // 0: left to the kernel
  int64_t written_ = 0;        // bytes written by Write
  int64_t sentBack_ = 0;       // of them, sent on their way to the disk
  std::vector<std::string> flags_;
  context::Context ctx_;  // of the call that made the buffer; unused
  vorntypes::Params params_;
};

// Opens `path` for reading and writing at position 0, creating it with
// mode 0600 when missing and never truncating it; `filename` is what
// FileName answers.
commerr::Result<std::shared_ptr<fileReaderWriter>> NewFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename);

// Opens the existing message file `path` for reading and writing at
// position 0; a file that has gone is an error, not created again, and so
// is anything there but a regular file (ENOENT), a link or a FIFO among
// them, which is not followed or waited on.
commerr::Result<std::shared_ptr<fileReaderWriter>> OpenFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename);

// A message file opened read-only: the source a message is parsed from.
class readOnlyFile final : public rawmessage::Reader {
 public:
  ~readOnlyFile() override;
  // Fails as OpenFileReaderWriter does for what is not a regular file.
  static commerr::Result<std::shared_ptr<readOnlyFile>> Open(
      const std::string& path);

  commerr::Result<size_t> Read(std::span<char> buffer) override;
  commerr::Result<int64_t> Seek(int64_t offset, int origin);
  // Fails with msgview::ErrInvalid when the file is not open.
  commerr::Error Close();

 private:
  readOnlyFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;  // -1 once closed
};

}  // namespace vorn::msgfile
