// The SEARCH iterator: every message of the folder against the criteria.
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"
#include "plugin_mailstorage_maildir/mbox/search_ahead.h"
#include "plugin_mailstorage_maildir/mbox/search_criteria.h"
#include "plugin_mailstorage_maildir/mbox/search_msg.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

const Error errZeroUid = commerr::New("zero uid");

// A message for keys that never read the file; its record is made only
// for keys that look at it.
class indexMsg final : public searchMsg {
 public:
  explicit indexMsg(const infoIter& iter) : iter_(iter) {}
  const vorntypes::ImapMsgInfo& info() const override { return iter_.Val(); }
  vorntypes::ImapMessage* header() override { return nullptr; }
  std::shared_ptr<vorntypes::ImapMessage> unreadBody() override {
    return nullptr;
  }

 private:
  const infoIter& iter_;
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
    ahead_.reset();
    msgInfos_->Close();
    condition_.reset();
    // The texts the keys read from files and have not handed over yet, for
    // the next search. They wait in the folder for its next write of texts
    // (a batch of a later walk, the next SUBJECT search, a quiet session's
    // suspension or the folder's close): the reply has gone, and the
    // client's next command must not wait for this one's write.
    return {};
  }
  bool Next(const context::Context& ctx) override {
    // Files are opened ahead only once the caller walks the messages.
    if (content_ && !started_) {
      started_ = true;
      std::vector<msgRec> recs = msgInfos_->Records();
      if (recs.size() >= searchAhead::kMinRecords) {
        ahead_.emplace(ctx, *condition_, msgInfos_->Index(), std::move(recs));
      }
    }
    ++at_;
    // The texts read so far are written as the search goes, a batch at a
    // time, so that its end does not leave them all to the next command.
    if (content_ && at_ > 0 && at_ % kHandOverEvery == 0) {
      condition_->HandOverRead();
      if (Error err = mbox_.cacheTextsWhenMany()) journal::Debug(ctx, err);
    }
    return msgInfos_->Next();
  }

  // The number of a matching message, 0 for one that does not match or
  // has gone.
  Result<uint64_t> Val(const context::Context& ctx) override {
    const msgRec& rec = msgInfos_->Rec();
    if (rec.uid == 0) return commerr::Fail(commerr::Trace(errZeroUid));
    const uint64_t number = uid_ ? rec.uid : rec.num;
    if (!content_) {
      // Keys of the index record and the file name alone.
      indexMsg msg(*msgInfos_);
      return condition_->Match(msg) ? number : 0;
    }
    if (ahead_) {
      switch (ahead_->Get(at_)) {
        case searchAhead::outcome::kHit:
          return number;
        case searchAhead::outcome::kMiss:
          return 0;
        default:
          break;
      }
    }
    return matchHere(ctx);
  }

 private:
  // Opens the message here, following a rename of its file.
  Result<uint64_t> matchHere(const context::Context& ctx) {
    msgInfos_->Fill(info_);
    std::shared_ptr<vorntypes::ImapMessage> view;
    {
      auto opened = openMsgView(ctx, mbox_, info_);
      if (!opened) {
        if (commerr::Is(opened.error(), errMsgGone)) return 0;
        return commerr::Fail(commerr::Trace(opened.error()));
      }
      view = std::move(*opened);
    }
    bool hit = false;
    {
      openedMsg msg(ctx, info_, view, [&]() {
        auto fresh = openMsgView(ctx, mbox_, info_);
        if (!fresh) {
          journal::Debug(ctx, commerr::Trace(fresh.error()));
          return std::shared_ptr<vorntypes::ImapMessage>();
        }
        return *fresh;
      });
      hit = condition_->Match(msg);
    }
    if (view) {
      if (Error err = view->Close()) journal::Debug(ctx, commerr::Trace(err));
    }
    if (!hit) return 0;
    return uid_ ? info_.Uid : info_.Num;
  }

  // How many messages the caller walks between two hand-overs of texts.
  static constexpr size_t kHandOverEvery = 256;

  folder& mbox_;
  std::unique_ptr<searchKW> condition_;
  std::shared_ptr<infoIter> msgInfos_;
  bool uid_;
  bool content_;
  bool started_ = false;
  size_t at_ = static_cast<size_t>(-1);  // of the current record
  std::optional<searchAhead> ahead_;
  vorntypes::ImapMsgInfo info_;
};

}  // namespace

Result<std::shared_ptr<vorntypes::ImapSearchIter>> folder::GetSearchIter(
    const std::string& criteria, bool uid) {
  auto condition = searchCondChainConstruct(ctx_, criteria, *this);
  if (!condition) {
    // Criteria that do not read are the client's mistake, told apart from
    // the storage's own failures.
    const Error& err = condition.error();
    if (commerr::Is(err, errInvalidSearchQuery) ||
        commerr::Is(err, errBadSearchOperand)) {
      return commerr::Fail(commerr::Trace(commerr::Wrap(
          commerr::UnTrace(err).Text(), vornerrors::ErrImapSyntaxError)));
    }
    return commerr::Fail(commerr::Trace(err));
  }
  auto infos = newInfoIter(ctx_, "1:*", *this, uid);
  if (!infos) return commerr::Fail(commerr::Trace(infos.error()));
  return std::make_shared<searchIter>(*this, std::move(*condition),
                                      std::move(*infos), uid);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
