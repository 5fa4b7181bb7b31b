/*
 * Joins a parsed message to its open file and its index record. Opening a path gives a view with
 * all three, while a part's view gets a copy of the record and a null file, and that null is what
 * makes Close and SeekBody answer ErrInvalid.
 */
#include "plugin_mailstorage_maildir/mbox/message_view.h"

#include "lib/commerr/commerr.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

commerr::Error rawRfc822message::Close() {
  if (!fp_) return msgview::ErrInvalid;
  // The pointer is kept after closing, so a second Close reaches the file again and reports its
  // error.
  return fp_->Close();
}

commerr::Result<int64_t> rawRfc822message::SeekBody(int64_t offset,
                                                    int origin) {
  if (!fp_) return commerr::Fail(msgview::ErrInvalid);
  return fp_->Seek(offset, origin);
}

std::shared_ptr<vorntypes::ImapMessage> rawRfc822message::PartView(
    std::shared_ptr<rawmessage::RawEntity> part, bool) {
  return std::make_shared<rawRfc822message>(info_, std::move(part), nullptr);
}

commerr::Result<std::shared_ptr<rawRfc822message>> openRawRfc822message(
    const vorntypes::ImapMsgInfo& info, const std::string& path) {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  auto msg = rawmessage::ReadMessage(*fp);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return std::make_shared<rawRfc822message>(
      info, std::make_shared<rawmessage::RawEntity>(*std::move(msg)),
      std::move(*fp));
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
