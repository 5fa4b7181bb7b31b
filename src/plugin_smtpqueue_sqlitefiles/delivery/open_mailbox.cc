#include "plugin_smtpqueue_sqlitefiles/delivery/open_mailbox.h"

#include "lib/journal/journal.h"

namespace vorn::queuelite::delivery {

commerr::Result<mbox::MBox*> OpenMailbox::Of(const std::string& user) {
  if (box_ && user == user_) return box_.get();
  Close();
  auto box = mbox::NewMBox(ctx_, user);
  if (!box) return commerr::Fail(commerr::Trace(box.error()));
  box_ = std::move(*box);
  user_ = user;
  return box_.get();
}

void OpenMailbox::Close() {
  if (!box_) return;
  if (commerr::Error err = box_->Close(ctx_)) journal::Debug(ctx_, err);
  box_.reset();
  user_.clear();
}

}  // namespace vorn::queuelite::delivery
