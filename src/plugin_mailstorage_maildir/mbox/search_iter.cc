// The SEARCH iterator: every message of the folder against the criteria.
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"

namespace vorn::mdir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

const Error errZeroUid = commerr::New("zero uid");

// One message for the matchers: its header view is opened once; a key
// that reads the body gets that view while its body is unread and a fresh
// one after.
class openedMsg final : public searchMsg {
 public:
  openedMsg(const context::Context& ctx, folder& mbox,
            vorntypes::ImapMsgInfo& info,
            std::shared_ptr<vorntypes::ImapMessage> view)
      : ctx_(ctx), mbox_(mbox), info_(info), view_(std::move(view)) {}
  ~openedMsg() override {
    for (auto& view : opened_) {
      if (Error err = view->Close()) journal::Debug(ctx_, commerr::Trace(err));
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
    auto fresh = openMsgView(ctx_, mbox_, info_);
    if (!fresh) {
      journal::Debug(ctx_, commerr::Trace(fresh.error()));
      return nullptr;
    }
    opened_.push_back(*fresh);
    return *fresh;
  }

 private:
  const context::Context& ctx_;
  folder& mbox_;
  vorntypes::ImapMsgInfo& info_;
  std::shared_ptr<vorntypes::ImapMessage> view_;
  bool bodyTaken_ = false;
  std::vector<std::shared_ptr<vorntypes::ImapMessage>> opened_;
};

// A message for keys that never read the file.
class indexMsg final : public searchMsg {
 public:
  explicit indexMsg(const vorntypes::ImapMsgInfo& info) : info_(info) {}
  const vorntypes::ImapMsgInfo& info() const override { return info_; }
  vorntypes::ImapMessage* header() override { return nullptr; }
  std::shared_ptr<vorntypes::ImapMessage> unreadBody() override {
    return nullptr;
  }

 private:
  const vorntypes::ImapMsgInfo& info_;
};

class searchIter final : public vorntypes::ImapSearchIter {
 public:
  searchIter(folder& mbox, std::unique_ptr<searchKW> condition,
             std::shared_ptr<infoIter> infos, bool uid)
      : mbox_(mbox),
        condition_(std::move(condition)),
        msgInfos_(std::move(infos)),
        uid_(uid),
        content_(condition_->NeedsContent()) {}

  Error Close(const context::Context&) override {
    msgInfos_->Close();
    condition_.reset();
    return {};
  }
  bool Next(const context::Context&) override { return msgInfos_->Next(); }

  // The number of a matching message, 0 for one that does not match or
  // has gone.
  Result<uint64_t> Val(const context::Context& ctx) override {
    if (msgInfos_->Val().Uid == 0) {
      return commerr::Fail(commerr::Trace(errZeroUid));
    }
    if (!content_) {
      // Keys of the index record and the file name alone.
      indexMsg msg(msgInfos_->Val());
      if (!condition_->Match(msg)) return 0;
      return uid_ ? msg.info().Uid : msg.info().Num;
    }
    vorntypes::ImapMsgInfo info = msgInfos_->Val();
    std::shared_ptr<vorntypes::ImapMessage> view;
    {
      auto opened = openMsgView(ctx, mbox_, info);
      if (!opened) {
        if (commerr::Is(opened.error(), errMsgGone)) return 0;
        return commerr::Fail(commerr::Trace(opened.error()));
      }
      view = std::move(*opened);
    }
    bool hit = false;
    {
      openedMsg msg(ctx, mbox_, info, view);
      hit = condition_->Match(msg);
    }
    if (view) {
      if (Error err = view->Close()) journal::Debug(ctx, commerr::Trace(err));
    }
    if (!hit) return 0;
    return uid_ ? info.Uid : info.Num;
  }

 private:
  folder& mbox_;
  std::unique_ptr<searchKW> condition_;
  std::shared_ptr<infoIter> msgInfos_;
  bool uid_;
  bool content_;
};

}  // namespace

Result<std::shared_ptr<vorntypes::ImapSearchIter>> folder::GetSearchIter(
    const std::string& criteria, bool uid) {
  auto condition = searchCondChainConstruct(ctx_, criteria, *this);
  if (!condition) return commerr::Fail(commerr::Trace(condition.error()));
  auto infos = newInfoIter(ctx_, "1:*", *this, uid);
  if (!infos) return commerr::Fail(commerr::Trace(infos.error()));
  return std::make_shared<searchIter>(*this, std::move(*condition),
                                      std::move(*infos), uid);
}

}  // namespace vorn::mdir::mbox
