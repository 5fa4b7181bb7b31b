/*
 * Keeps one mailbox open across deliveries to the same user, and holds back the journal lines of
 * stored items until the flush that covers them has succeeded or failed. Of, Stored and Close may
 * run many times before one Finish settles the whole group.
 */
#include "plugin_smtpqueue_sqlitefiles/delivery/open_mailbox.h"

#include <fmt/format.h>

#include <utility>

#include "lib/journal/journal.h"
#include "logutils/logutils.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::delivery {

commerr::Result<mbox::MBox*> OpenMailbox::Of(const std::string& user) {
  if (box_ && user == user_) return box_.get();
  Close();
  auto box = mbox::NewMBox(ctx_, user, true);
  if (!box) return commerr::Fail(commerr::Trace(box.error()));
  box_ = std::move(*box);
  box_->BeginDeliveries();
  // Set only once the open has succeeded, so after a failure no box is held and the next call
  // tries again.
  user_ = user;
  return box_.get();
}

void OpenMailbox::Close() {
  if (!box_) return;
  if (commerr::Error err = box_->EndDeliveries(ctx_); err && !unflushed_) {
    unflushed_ = commerr::Trace(err);
  }
  if (commerr::Error err = box_->Close(ctx_)) journal::Debug(ctx_, err);
  box_.reset();
  user_.clear();
}

void OpenMailbox::Stored(const vorntypes::DeliveryItem& item) {
  stored_.push_back({item.MID, item.Rcpt});
}

commerr::Error OpenMailbox::Finish() {
  Close();
  // Taking the error out lets the next group start without it.
  commerr::Error err = std::exchange(unflushed_, {});
  // The items don't record their mailbox, so one failed flush fails them all.
  for (const stored& s : stored_) {
    if (err) {
      logutils::QueueDeliveryFail(s.mid, s.rcpt, "local deliver FAIL", err);
    } else {
      logutils::QueueMessageInfo(s.mid,
                                 fmt::format("=> {} local deliver OK", s.rcpt));
    }
  }
  stored_.clear();
  return err;
}

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::delivery
