#include "plugin_mailstorage_maildir/mbox/message_view.h"

#include <algorithm>
#include <string_view>

#include "lib/commerr/commerr.h"
#include "lib/rawmessage/stream.h"
#include "lib/vorntypes/message.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

// Gives its source's bytes, then, once, what ends a header at that point:
// a message may be header fields alone, without the empty line before a
// body, and the parse of a header wants that line. The entity read through
// it has an empty body.
class headerEndReader final : public rawmessage::Reader {
 public:
  explicit headerEndReader(std::shared_ptr<rawmessage::Reader> source)
      : source_(std::move(source)) {}

  commerr::Result<size_t> Read(std::span<char> buffer) override {
    if (buffer.empty()) return size_t{0};
    if (!ended_) {
      auto n = source_->Read(buffer);
      if (n && *n > 0) {
        lastLf_ = buffer[*n - 1] == '\n';
        return n;
      }
      if (n || !commerr::Is(n.error(), commerr::ErrEOF)) return n;
      ended_ = true;
      tail_ = lastLf_ ? "\r\n" : "\r\n\r\n";
    }
    if (tail_.empty()) return commerr::Fail(commerr::ErrEOF);
    const size_t n = std::min(buffer.size(), tail_.size());
    std::copy_n(tail_.data(), n, buffer.data());
    tail_.remove_prefix(n);
    return n;
  }

 private:
  std::shared_ptr<rawmessage::Reader> source_;
  bool ended_ = false;
  bool lastLf_ = false;
  std::string_view tail_;
};

}  // namespace

commerr::Error rawRfc822message::Close() {
  if (!fp_) return msgview::ErrInvalid;
  return fp_->Close();
}

commerr::Result<int64_t> rawRfc822message::SeekBody(int64_t offset,
                                                    int origin) {
  if (!fp_) return commerr::Fail(msgview::ErrInvalid);
  return fp_->Seek(offset, origin);
}

std::shared_ptr<vorntypes::ImapMessage> rawRfc822message::PartView(
    std::shared_ptr<rawmessage::RawEntity> part, bool) {
  // The empty section number gives the whole message as a part.
  const bool ended = part != entity() || headerEnded_;
  return std::make_shared<rawRfc822message>(info_, std::move(part), nullptr,
                                            ended);
}

commerr::Result<messageFile> readMessageFile(
    const std::shared_ptr<msgfile::readOnlyFile>& fp, size_t buffer) {
  auto msg = rawmessage::Read(rawmessage::Buffered(fp, buffer));
  if (msg) return messageFile{std::move(*msg), true};
  if (!commerr::Is(msg.error(), commerr::ErrEOF)) {
    return commerr::Fail(msg.error());
  }
  if (auto back = fp->Seek(0, vorntypes::kSeekStart); !back) {
    return commerr::Fail(commerr::Trace(back.error()));
  }
  msg = rawmessage::Read(
      rawmessage::Buffered(std::make_shared<headerEndReader>(fp), buffer));
  if (!msg) return commerr::Fail(msg.error());
  return messageFile{std::move(*msg), false};
}

commerr::Result<std::shared_ptr<rawRfc822message>> openRawRfc822message(
    const vorntypes::ImapMsgInfo& info, const std::string& path) {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  auto msg = readMessageFile(*fp, rawmessage::BufReader::kDefaultSize);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return std::make_shared<rawRfc822message>(
      info, std::make_shared<rawmessage::RawEntity>(std::move(msg->entity)),
      std::move(*fp), msg->header_ended);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
