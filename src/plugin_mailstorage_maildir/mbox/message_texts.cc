#include "plugin_mailstorage_maildir/mbox/message_texts.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/msgfile/msgfile.h"
#include "plugin_mailstorage_maildir/mbox/bodystructure.h"
#include "plugin_mailstorage_maildir/mbox/envelope.h"
#include "plugin_mailstorage_maildir/mbox/message_view.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::mdir::mbox {
namespace {

// Closes `fp` when it goes; a failure there is only worth a debug line.
class closeOnExit {
 public:
  closeOnExit(const context::Context& ctx,
              std::shared_ptr<msgfile::readOnlyFile> fp)
      : ctx_(ctx), fp_(std::move(fp)) {}
  ~closeOnExit() {
    if (auto err = fp_->Close()) journal::Debug(ctx_, commerr::Trace(err));
  }

 private:
  const context::Context& ctx_;
  std::shared_ptr<msgfile::readOnlyFile> fp_;
};

commerr::Result<std::string> structOf(const context::Context& ctx,
                                      std::shared_ptr<msgfile::readOnlyFile> fp,
                                      bool extended) {
  auto msg = rawmessage::Read(std::move(fp));
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return toolBodyStruct(ctx, *msg, extended);
}

}  // namespace

commerr::Result<std::pair<std::string, std::string>> msgStructsOfFile(
    const context::Context& ctx, const std::string& path) {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  closeOnExit closer(ctx, *fp);
  auto body = structOf(ctx, *fp, false);
  if (!body) return commerr::Fail(commerr::Trace(body.error()));
  if (auto pos = (*fp)->Seek(0, vorntypes::kSeekStart); !pos) {
    return commerr::Fail(commerr::Trace(pos.error()));
  }
  auto structure = structOf(ctx, *fp, true);
  if (!structure) return commerr::Fail(commerr::Trace(structure.error()));
  return std::pair{std::move(*body), std::move(*structure)};
}

commerr::Result<std::string> msgEnvelopeOfFile(const context::Context& ctx,
                                               const std::string& path) {
  auto fp = msgfile::readOnlyFile::Open(path);
  if (!fp) return commerr::Fail(commerr::Trace(fp.error()));
  closeOnExit closer(ctx, *fp);
  auto msg = rawmessage::Read(*fp);
  if (!msg) return commerr::Fail(commerr::Trace(msg.error()));
  return envelopeFileds(ctx, msg->header());
}

commerr::Result<std::string> msgSubjectOfFile(const std::string& path) {
  auto view = openRawRfc822message(vorntypes::ImapMsgInfo{}, path);
  if (!view) return commerr::Fail(commerr::Trace(view.error()));
  std::string text = subjectSearchText(**view);
  if (auto err = (*view)->Close()) return commerr::Fail(commerr::Trace(err));
  return text;
}

}  // namespace vorn::mdir::mbox
