#include "plugin_mailstorage_maildir/mbox/message_view.h"

#include "lib/commerr/commerr.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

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

commerr::Result<std::shared_ptr<rawRfc822message>> openRawRfc822message(
    const vorntypes::ImapMsgInfo& info, const std::string& path) {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  auto msg = rawmessage::ReadMessage(*fp);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return std::make_shared<rawRfc822message>(
      info, std::make_shared<rawmessage::RawEntity>(std::move(msg->entity)),
      std::move(*fp), msg->header_ended);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
