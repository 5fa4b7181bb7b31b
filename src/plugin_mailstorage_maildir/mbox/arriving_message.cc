#include "plugin_mailstorage_maildir/mbox/arriving_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/rawmessage/stream.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// Bytes written between two wakes of a waiting parse.
constexpr int64_t kWakeEvery = 256 * 1024;

const commerr::Error ErrParseStopped = commerr::New("message parse stopped");
const commerr::Error ErrFileShort =
    commerr::New("message file shorter than written");

// Reads the file from its start up to what has been written, waiting for
// more until the arrival ends or the parse is stopped.
class arrivalReader final : public rawmessage::Reader {
 public:
  arrivalReader(std::shared_ptr<arrivingMessage::arrival> arrival, int fd,
                std::string path)
      : arrival_(std::move(arrival)), fd_(fd), path_(std::move(path)) {}
  ~arrivalReader() override { ::close(fd_); }
  arrivalReader(const arrivalReader&) = delete;
  arrivalReader& operator=(const arrivalReader&) = delete;

  commerr::Result<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return size_t{0};
    int64_t ready = 0;
    {
      std::unique_lock lock(arrival_->mu);
      arrival_->grew.wait(lock, [&] {
        return arrival_->stopped || arrival_->ended || arrival_->written > pos_;
      });
      if (arrival_->stopped) return commerr::Fail(ErrParseStopped);
      ready = arrival_->written - pos_;
    }
    if (ready <= 0) return commerr::Fail(commerr::ErrEOF);
    const size_t want = std::min(buffer.size(), static_cast<size_t>(ready));
    ssize_t n;
    do {
      n = ::pread(fd_, buffer.data(), want, pos_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      return commerr::Fail(commerr::FromErrno("read " + path_, errno));
    }
    if (n == 0) return commerr::Fail(ErrFileShort);
    pos_ += n;
    return static_cast<size_t>(n);
  }

 private:
  std::shared_ptr<arrivingMessage::arrival> arrival_;
  int fd_;
  std::string path_;
  int64_t pos_ = 0;
};

}  // namespace

heldDir::~heldDir() { ::close(fd_); }

arrivingMessage::arrivingMessage(
    context::Context ctx, std::shared_ptr<msgfile::fileReaderWriter> file,
    int64_t build_from, std::shared_ptr<const heldDir> dir)
    : ctx_(std::move(ctx)),
      file_(std::move(file)),
      buildFrom_(build_from),
      dir_(std::move(dir)) {}

arrivingMessage::~arrivingMessage() { stopBuilding(); }

commerr::Result<size_t> arrivingMessage::Write(std::span<const char> data) {
  auto done = file_->Write(data);
  if (!done) {
    // The file no longer holds what the parse was told of.
    stopBuilding();
    mayBuild_ = false;
    return done;
  }
  const bool more = written_ > 0;
  written_ += static_cast<int64_t>(*done);
  if (Building()) {
    {
      std::lock_guard lock(arrival_->mu);
      arrival_->written = written_;
    }
    // A waiting parse is woken once for a run of pieces, not for each: a
    // wake costs both threads more than reading the run at once.
    if (written_ >= wakeAt_) {
      wakeAt_ = written_ + kWakeEvery;
      arrival_->grew.notify_one();
    }
  } else if (mayBuild_ && more && written_ >= buildFrom_) {
    startBuilding();
  }
  return done;
}

// Without a descriptor or a thread the texts come from the stored file.
void arrivingMessage::startBuilding() {
  mayBuild_ = false;
  const std::string path = file_->Name();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  arrival_ = std::make_shared<arrival>();
  arrival_->written = written_;
  auto reader = std::make_shared<arrivalReader>(arrival_, fd, path);
  try {
    builder_ = std::thread(
        [this, reader] { built_ = msgTextsOfReader(ctx_, reader); });
  } catch (const std::system_error&) {
    arrival_.reset();
  }
}

void arrivingMessage::EndArrival() {
  if (!Building()) return;
  {
    std::lock_guard lock(arrival_->mu);
    arrival_->ended = true;
  }
  arrival_->grew.notify_one();
}

std::optional<MessageTexts> arrivingMessage::TakeTexts() {
  mayBuild_ = false;
  if (!Building()) return std::nullopt;
  EndArrival();
  builder_.join();
  auto built = std::exchange(built_, std::nullopt);
  if (!built) return std::nullopt;
  if (!*built) {
    journal::Debug(ctx_, commerr::Trace(built->error()));
    return std::nullopt;
  }
  return std::move(**built);
}

void arrivingMessage::stopBuilding() {
  if (!Building()) return;
  {
    std::lock_guard lock(arrival_->mu);
    arrival_->stopped = true;
  }
  arrival_->grew.notify_one();
  builder_.join();
  built_.reset();
}

commerr::Error arrivingMessage::Close() {
  stopBuilding();
  mayBuild_ = false;
  return file_->Close();
}

// A file whose folder was renamed while the message arrived is not at its
// path any more but in the moved tmp/, under the same name; one moved into
// place has another name, and stays.
commerr::Error arrivingMessage::Destroy() {
  stopBuilding();
  mayBuild_ = false;
  commerr::Error err = file_->Destroy();
  if (dir_ && ::unlinkat(dir_->fd(), file_->FileName().c_str(), 0) != 0 &&
      errno != ENOENT && !err) {
    err = commerr::Trace(
        commerr::FromErrno("remove moved " + file_->FileName(), errno));
  }
  return err;
}

commerr::Error arrivingMessage::ReOpen() {
  stopBuilding();
  mayBuild_ = false;
  return file_->ReOpen();
}

commerr::Result<int64_t> arrivingMessage::Seek(int64_t offset, int origin) {
  stopBuilding();
  mayBuild_ = false;
  return file_->Seek(offset, origin);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
