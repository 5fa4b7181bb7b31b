/*
 * Buffers a message in memory and moves it to a locked temporary file when a write would pass the
 * bound. Callers hold one object throughout: its operations forward to rw_, which Spill replaces
 * once. Write alone decides when that happens, before it passes the data on.
 */
#include "plugin_smtpqueue_sqlitefiles/structs/spill_rw.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/bytes_rw.h"
#include "lib/helpers/uuid.h"
#include "lib/msgfile/msgfile.h"
#include "plugin_smtpqueue_sqlitefiles/structs/file_rw.h"
#include "plugin_smtpqueue_sqlitefiles/structs/files.h"
#include "plugin_smtpqueue_sqlitefiles/structs/tmp_files.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::structs {
namespace {

using commerr::Error;
using commerr::Result;
using vorntypes::MessageReaderWriter;

// spilled_ goes from false to true once and never back, so a buffer that has moved to a file stays
// there even if it is later rewound.
class spillReaderWriter final : public MessageReaderWriter {
 public:
  spillReaderWriter(context::Context ctx, std::string root, size_t in_memory)
      : ctx_(std::move(ctx)),
        root_(std::move(root)),
        in_memory_(in_memory),
        rw_(helpers::NewBytesReaderWriter(ctx_, "")) {}

  Error Close() override { return rw_->Close(); }
  Error Destroy() override {
    Error err = rw_->Destroy();
    // Released after the file is destroyed, so that RemoveLeftoverTemps does not find it unlocked
    // while it is still in use.
    lock_.Release();
    return err;
  }
  std::string FileName() override { return rw_->FileName(); }
  std::vector<std::string> GetFlags() override { return rw_->GetFlags(); }
  std::string Name() override { return rw_->Name(); }
  // Kept in this object and not in rw_, so a reference handed out earlier stays valid across a
  // spill.
  vorntypes::Params& GetParams() override { return params_; }
  Error ReOpen() override { return rw_->ReOpen(); }
  Result<size_t> Read(std::span<char> buffer) override {
    return rw_->Read(buffer);
  }
  Result<std::string> ReadAll() override { return rw_->ReadAll(); }
  Result<int64_t> Seek(int64_t offset, int origin) override {
    return rw_->Seek(offset, origin);
  }
  void SetFlags(std::vector<std::string> flags) override {
    rw_->SetFlags(std::move(flags));
  }
  Result<int64_t> Size() override { return rw_->Size(); }
  Error Sync() override { return {}; }

  Result<size_t> Write(std::span<const char> data) override {
    if (!spilled_) {
      auto pos = rw_->Seek(0, vorntypes::kSeekCurrent);
      if (!pos) return commerr::Fail(commerr::Trace(pos.error()));
      // The bound counts from the current position, not the size. With a bound of 10 and position
      // 8, two bytes stay in memory (10 is not above 10), while three make 11 and spill first.
      if (static_cast<size_t>(*pos) + data.size() > in_memory_) {
        if (Error err = Spill(*pos)) return commerr::Fail(err);
      }
    }
    return rw_->Write(data);
  }

 private:
  // Moves the first `keep` bytes (a write in memory replaces everything
  // after its position) to a new file, positioned at its end.
  Error Spill(int64_t keep) {
    auto dir = QueueDir(ctx_, root_);
    if (!dir) return commerr::Trace(dir.error());
    std::string tmp = JoinPath(*dir, "tmp");
    if (Error err = MkdirAll(tmp, 0700)) return commerr::Trace(err);
    auto name = helpers::NewUUIDHex();
    if (!name) return commerr::Trace(name.error());
    const std::string path = JoinPath(tmp, *name);
    // The file is created and locked before the reader-writer opens it, since CreateLockedTemp
    // refuses a path that already exists. The local lock closes itself on every early return
    // below.
    auto lock = CreateLockedTemp(path);
    if (!lock) return commerr::Trace(lock.error());
    auto file = msgfile::NewFileReaderWriter(ctx_, path, *name);
    if (!file) return commerr::Trace(file.error());
    std::shared_ptr<MessageReaderWriter> next = *std::move(file);
    // Rewinds first, because the position stands where the pending write will go and the content
    // is needed from its beginning.
    if (auto start = rw_->Seek(0, vorntypes::kSeekStart); !start) {
      (void)next->Destroy();
      return commerr::Trace(start.error());
    }
    auto content = rw_->ReadAll();
    if (!content) {
      (void)next->Destroy();
      return commerr::Trace(content.error());
    }
    // Drops what lies past the write position, as the memory buffer would have done.
    content->resize(static_cast<size_t>(keep));
    if (auto n = next->Write(*content); !n) {
      (void)next->Destroy();
      return commerr::Trace(n.error());
    }
    next->SetFlags(rw_->GetFlags());
    (void)rw_->Destroy();
    // The switch comes after every step that can fail, so an error leaves rw_ on the memory buffer
    // and spilled_ false.
    rw_ = std::move(next);
    lock_ = *std::move(lock);
    spilled_ = true;
    return {};
  }

  context::Context ctx_;
  std::string root_;
  size_t in_memory_;
  std::shared_ptr<MessageReaderWriter> rw_;
  TempLock lock_;  // held from the spill on
  bool spilled_ = false;
  vorntypes::Params params_;
};

}  // namespace

std::shared_ptr<MessageReaderWriter> NewSpillReaderWriter(
    const context::Context& ctx, std::string root, size_t in_memory) {
  return std::make_shared<spillReaderWriter>(ctx, std::move(root), in_memory);
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::structs
