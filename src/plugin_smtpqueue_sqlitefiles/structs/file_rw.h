// The spool file of one queue item as a message store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::queuelite::structs {

// A message store over an open spool file. Flags are kept in memory only;
// Params is a new empty map at every call. Sync flushes the file to disk.
class fileReaderWriter final : public vorntypes::MessageReaderWriter {
 public:
  fileReaderWriter(context::Context ctx, std::string filename, std::string path,
                   int fd)
      : ctx_(std::move(ctx)),
        filename_(std::move(filename)),
        path_(std::move(path)),
        fd_(fd) {}
  ~fileReaderWriter() override;
  fileReaderWriter(const fileReaderWriter&) = delete;
  fileReaderWriter& operator=(const fileReaderWriter&) = delete;

  // Closing a file that is already closed succeeds.
  commerr::Error Close() override;
  // Closes, then removes the file; a file that is already gone is success.
  commerr::Error Destroy() override;
  std::string FileName() override { return filename_; }
  std::vector<std::string> GetFlags() override { return flags_; }
  std::string Name() override { return path_; }
  vorntypes::Params& GetParams() override;
  // Closes, then opens the same path again (created when missing) at
  // offset 0.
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
  context::Context ctx_;  // kept for the owner; no operation uses it
  std::string filename_;
  std::string path_;
  int fd_;  // -1 once closed
  std::vector<std::string> flags_;
  vorntypes::Params params_;
};

// Opens `path` for reading and writing, created when missing with mode
// 0600; `name` is what FileName answers.
commerr::Result<std::shared_ptr<fileReaderWriter>> NewFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& name);

// Opens an existing spool file for reading and writing without creating
// it; a missing file fails with the open error.
commerr::Result<std::shared_ptr<fileReaderWriter>> OpenFileReaderWriter(
    const context::Context& ctx, const std::string& path,
    const std::string& name);

// A new, empty spool file with a fresh random name in the "spool"
// directory of the queue directory stored under `root` (the directory is
// made when missing, mode 0700).
commerr::Result<std::shared_ptr<fileReaderWriter>> NewMsgReaderWriter(
    const context::Context& ctx, const std::string& root);

// The queue directory stored under the settings root `root`; "" when none
// is stored.
commerr::Result<std::string> QueueDir(const context::Context& ctx,
                                      const std::string& root);

}  // namespace vorn::queuelite::structs
