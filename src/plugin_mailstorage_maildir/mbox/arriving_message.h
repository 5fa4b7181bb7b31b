// A new message's file that builds its cached IMAP texts while its bytes
// arrive, so that storing a large message need not read it back once it
// has all come.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/msgfile/msgfile.h"
#include "lib/vorntypes/message.h"
#include "plugin_mailstorage_maildir/mbox/message_texts.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// A descriptor of the directory a new message's file is made in, shared by
// the files an object of the folder makes. It follows the directory
// wherever the folder moves.
class heldDir {
 public:
  explicit heldDir(int fd) : fd_(fd) {}
  ~heldDir();
  heldDir(const heldDir&) = delete;
  heldDir& operator=(const heldDir&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Every call but Write passes straight to the file. Once the file holds
// `build_from` bytes and more keep coming (a message written in pieces, not
// at once), a thread of its own parses the file up to what has been
// written, waiting for the rest; TakeTexts hands over what it built. A
// Seek, ReOpen, Close or Destroy stops the parse, as the bytes it read may
// no longer be the message's: TakeTexts then has nothing, and the texts
// come from the stored file as for any other. With `dir`, the directory
// the file was made in, Destroy removes the file also from where that
// directory went meanwhile.
class arrivingMessage final : public vorntypes::MessageReaderWriter {
 public:
  arrivingMessage(context::Context ctx,
                  std::shared_ptr<msgfile::fileReaderWriter> file,
                  int64_t build_from,
                  std::shared_ptr<const heldDir> dir = nullptr);
  ~arrivingMessage() override;
  arrivingMessage(const arrivingMessage&) = delete;
  arrivingMessage& operator=(const arrivingMessage&) = delete;

  // Whether the texts are being built as the bytes arrive.
  bool Building() const { return builder_.joinable(); }
  // No more bytes come: the parse runs to the end of what was written.
  // The caller may sync the file meanwhile.
  void EndArrival();
  // Waits for the parse and gives its texts; nothing when none was run,
  // it was stopped or it failed (the file is then parsed again). Ends the
  // arrival when EndArrival was not called.
  std::optional<MessageTexts> TakeTexts();

  commerr::Error Close() override;
  commerr::Error Destroy() override;
  std::string FileName() override { return file_->FileName(); }
  std::vector<std::string> GetFlags() override { return file_->GetFlags(); }
  std::string Name() override { return file_->Name(); }
  vorntypes::Params& GetParams() override { return file_->GetParams(); }
  commerr::Error ReOpen() override;
  commerr::Result<size_t> Read(std::span<char> buffer) override {
    return file_->Read(buffer);
  }
  commerr::Result<std::string> ReadAll() override { return file_->ReadAll(); }
  commerr::Result<int64_t> Seek(int64_t offset, int origin) override;
  void SetFlags(std::vector<std::string> flags) override {
    file_->SetFlags(std::move(flags));
  }
  commerr::Result<int64_t> Size() override { return file_->Size(); }
  commerr::Error Sync() override { return file_->Sync(); }
  void StartWriteBack() { file_->StartWriteBack(); }
  commerr::Result<size_t> Write(std::span<const char> data) override;

  // What the parse reads, shared with its reader.
  struct arrival {
    std::mutex mu;
    std::condition_variable grew;
    int64_t written = 0;   // bytes the file holds from its start
    bool ended = false;    // no more bytes come
    bool stopped = false;  // the parse is to give up
  };

 private:
  void startBuilding();
  void stopBuilding();

  context::Context ctx_;
  std::shared_ptr<msgfile::fileReaderWriter> file_;
  int64_t buildFrom_;
  std::shared_ptr<const heldDir> dir_;
  int64_t written_ = 0;  // through Write since the file was opened
  int64_t wakeAt_ = 0;   // the written count at which the parse is woken
  // False once a parse ran or the bytes may no longer arrive in order.
  bool mayBuild_ = true;
  std::shared_ptr<arrival> arrival_;
  std::optional<commerr::Result<MessageTexts>> built_;
  std::thread builder_;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
