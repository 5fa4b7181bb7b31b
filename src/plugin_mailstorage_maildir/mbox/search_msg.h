// A message opened for the SEARCH matchers.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/journal/journal.h"
#include "lib/vorntypes/imap.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// Its header view is opened once; a key that reads the body gets that view
// while its body is unread and a fresh one from `reopen` (null when there
// is none) after. The views it opened are closed with it.
template <typename Reopen>
class openedMsg final : public searchMsg {
 public:
  openedMsg(const context::Context& ctx, const vorntypes::ImapMsgInfo& info,
            std::shared_ptr<vorntypes::ImapMessage> view, Reopen reopen)
      : ctx_(ctx),
        info_(info),
        view_(std::move(view)),
        reopen_(std::move(reopen)) {}
  ~openedMsg() override {
    for (auto& view : opened_) {
      if (commerr::Error err = view->Close()) {
        journal::Debug(ctx_, commerr::Trace(err));
      }
    }
  }

  const vorntypes::ImapMsgInfo& info() const override { return info_; }
  vorntypes::ImapMessage* header() override { return view_.get(); }
  std::shared_ptr<vorntypes::ImapMessage> unreadBody() override {
    if (!view_) return nullptr;
    if (!bodyTaken_) {
      bodyTaken_ = true;
      return view_;
    }
    std::shared_ptr<vorntypes::ImapMessage> fresh = reopen_();
    if (fresh) opened_.push_back(fresh);
    return fresh;
  }

 private:
  const context::Context& ctx_;
  const vorntypes::ImapMsgInfo& info_;
  std::shared_ptr<vorntypes::ImapMessage> view_;
  Reopen reopen_;
  bool bodyTaken_ = false;
  std::vector<std::shared_ptr<vorntypes::ImapMessage>> opened_;
};

}  // namespace vorn::plugin_mailstorage_maildir::mbox
