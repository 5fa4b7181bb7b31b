// Message files of a folder: the read-write buffer of a message being
// stored or copied, and a read-only file that messages are parsed from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/rawmessage/stream.h"
#include "lib/vorntypes/message.h"

namespace vorn::mdir::mbox {

// A message file opened for reading and writing. It carries the IMAP flag
// names the message is to have; the path it was opened with stays its
// name even when the file is moved.
class fileReaderWriter final : public vorntypes::MessageReaderWriter {
 public:
  fileReaderWriter(context::Context ctx, std::string path, std::string filename,
                   int fd)
      : filename_(std::move(filename)),
        path_(std::move(path)),
        fd_(fd),
        ctx_(std::move(ctx)) {}
  ~fileReaderWriter() override;

  // Fails with msgview::ErrInvalid when the file is not open.
  commerr::Error Close() override;
  // Closes the file, then removes it by its path.
  commerr::Error Destroy() override;
  std::string FileName() override { return filename_; }
  std::vector<std::string> GetFlags() override { return flags_; }
  std::string Name() override { return path_; }
  // An empty map, emptied at every call.
  vorntypes::Params& GetParams() override;
  // Closes the file and opens the same path again at position 0.
  commerr::Error ReOpen() override;
  commerr::Result<size_t> Read(std::span<char> buffer) override;
  commerr::Result<std::string> ReadAll() override;
  commerr::Result<int64_t> Seek(int64_t offset, int origin) override;
  void SetFlags(std::vector<std::string> flags) override {
    flags_ = std::move(flags);
  }
  commerr::Result<int64_t> Size() override;
  commerr::Error Sync() override;
  commerr::Result<size_t> Write(std::span<const char> data) override;

 private:
  std::string filename_;
  std::string path_;
  int fd_;  // -1 once closed
  std::vector<std::string> flags_;
  context::Context ctx_;  // of the call that made the buffer; unused
  vorntypes::Params params_;
};

// Opens `path` for reading and writing at position 0, creating it with
// mode 0600 when missing and never truncating it.
commerr::Result<std::shared_ptr<fileReaderWriter>> newFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename);

// Opens the existing message file `path` for reading and writing at
// position 0; a file that has gone is an error, not created again.
commerr::Result<std::shared_ptr<fileReaderWriter>> openFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& filename);

// A message file opened read-only: the source a message is parsed from.
class readOnlyFile final : public rawmessage::Reader {
 public:
  ~readOnlyFile() override;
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

}  // namespace vorn::mdir::mbox
