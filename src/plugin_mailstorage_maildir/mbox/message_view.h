// The IMAP message view of a stored message file, or of one MIME part of
// it, carrying the message's index record.
#pragma once

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/msgfile/msgfile.h"
#include "lib/msgview/entity_view.h"
#include "lib/rawmessage/entity.h"
#include "lib/vorntypes/records.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Only the view of a whole message owns its file; part views have none.
class rawRfc822message final : public msgview::EntityView {
 public:
  rawRfc822message(vorntypes::ImapMsgInfo info,
                   std::shared_ptr<rawmessage::RawEntity> msg,
                   std::shared_ptr<msgfile::readOnlyFile> fp)
      : EntityView(std::move(msg)),
        info_(std::move(info)),
        fp_(std::move(fp)) {}

  // Closes the message file; msgview::ErrInvalid without one.
  commerr::Error Close() override;
  vorntypes::ImapMsgInfo GetInfo() override { return info_; }
  void SetInfo(const vorntypes::ImapMsgInfo& info) override { info_ = info; }
  // Moves the position of the message file, not of the body stream;
  // msgview::ErrInvalid without a file.
  commerr::Result<int64_t> SeekBody(int64_t offset, int origin) override;

 protected:
  std::shared_ptr<vorntypes::ImapMessage> PartView(
      std::shared_ptr<rawmessage::RawEntity> part, bool by_section) override;

 private:
  vorntypes::ImapMsgInfo info_;
  std::shared_ptr<msgfile::readOnlyFile> fp_;
};

// Opens the message file at `path` read-only and parses its header; the
// view owns the file. Failures are returned traced, the file closed.
commerr::Result<std::shared_ptr<rawRfc822message>> openRawRfc822message(
    const vorntypes::ImapMsgInfo& info, const std::string& path);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
