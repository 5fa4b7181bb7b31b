// The FETCH iterator: the item chain over every message of a set.
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/mbox/fetch_items.h"
#include "plugin_mailstorage_maildir/mbox/flag_change.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

const Error errFetchMsg = commerr::New("fetch iter. msg errro");

// Messages whose index texts the items read ahead at a time.
constexpr size_t kAhead = 256;

class fetchResIter final : public vorntypes::ImapFetchIter {
 public:
  fetchResIter(folder& mbox, std::shared_ptr<infoIter> infos, fetchChain chain,
               bool uid, bool set_seen, bool flags_exists)
      : mbox_(mbox),
        msgInfos_(std::move(infos)),
        fetchGenChain_(std::move(chain)),
        uid_(uid),
        setSeen_(set_seen),
        flagsExists_(flags_exists) {}

  Error Close(const context::Context& ctx) override {
    msgInfos_->Close();
    fetchGenChain_.clear();
    // A failure to cache costs only the time to build the texts again.
    if (Error err = mbox_.CacheTexts()) journal::Debug(ctx, err);
    return {};
  }
  bool Next(const context::Context& ctx) override {
    if (!msgInfos_->Next()) return false;
    if (++at_ % kAhead == 0) {
      std::vector<uint64_t> uids = msgInfos_->UidsAhead(kAhead);
      for (const auto& item : fetchGenChain_) item->Prefetch(ctx, uids);
    }
    return true;
  }

  // The sequence number and the item texts; number 0 with no text for a
  // message whose file has gone meanwhile.
  Result<std::pair<uint64_t, std::string>> Val(
      const context::Context& ctx) override {
    // Filled, not made anew, so that its strings keep their storage.
    msgInfos_->Fill(info_);
    vorntypes::ImapMsgInfo& info = info_;
    bool addFlags = false;
    if (setSeen_ && !mbox_.IsReadOnly()) {
      if (!seen_) {
        auto changer = flagChanger::New(ctx, mbox_, flagOp::kAdd, {"\\Seen"},
                                        /*told=*/true);
        if (!changer) return commerr::Fail(commerr::Trace(changer.error()));
        seen_.emplace(std::move(*changer));
      }
      auto changed = seen_->Apply(ctx, info);
      if (!changed) {
        if (commerr::Is(changed.error(), errMsgGone)) return gone();
        return commerr::Fail(commerr::Trace(changed.error()));
      }
      addFlags = changed->first > 0 && !flagsExists_;
    }
    std::string texts;
    for (const auto& item : fetchGenChain_) {
      auto text = render(ctx, *item, info);
      if (!text) {
        if (commerr::Is(text.error(), errMsgGone)) return gone();
        return commerr::Fail(text.error());
      }
      if (!texts.empty()) texts += ' ';
      texts += *text;
    }
    if (addFlags) {
      if (!flagsItem_) flagsItem_ = newFetchKWFlags(mbox_);
      auto text = render(ctx, *flagsItem_, info);
      if (!text) return commerr::Fail(text.error());
      if (!texts.empty()) texts += ' ';
      texts += *text;
    }
    return std::pair(info.Num, std::move(texts));
  }

 private:
  static std::pair<uint64_t, std::string> gone() { return {0, {}}; }

  // One item on a fresh view of the message, following renames of its
  // file.
  Result<std::string> render(const context::Context& ctx, imapFetchKW& item,
                             vorntypes::ImapMsgInfo& info) {
    if (item.Input() != fetchInput::parsed) {
      for (int attempt = 1;; ++attempt) {
        auto text = item.Result(ctx, info, nullptr);
        if (text || !commerr::Is(text.error(), errMsgGone) ||
            attempt >= kFollowRenames) {
          return text;
        }
        if (Error err = refreshMsgPath(ctx, mbox_, info)) {
          return commerr::Fail(err);
        }
      }
    }
    auto view = openMsgView(ctx, mbox_, info);
    if (!view) {
      if (commerr::Is(view.error(), errMsgGone))
        return commerr::Fail(errMsgGone);
      return commerr::Fail(commerr::Trace(errFetchMsg));
    }
    auto text = item.Result(ctx, info, view->get());
    if (!text) return commerr::Fail(commerr::Trace(text.error()));
    if (Error err = (*view)->Close()) {
      return commerr::Fail(commerr::Trace(err));
    }
    return text;
  }

  folder& mbox_;
  std::shared_ptr<infoIter> msgInfos_;
  fetchChain fetchGenChain_;
  bool uid_;
  bool setSeen_;
  bool flagsExists_;
  std::optional<flagChanger> seen_;
  std::shared_ptr<imapFetchKW> flagsItem_;
  vorntypes::ImapMsgInfo info_;
  size_t at_ = static_cast<size_t>(-1);  // of the current record
};

}  // namespace

Result<std::shared_ptr<vorntypes::ImapFetchIter>> folder::GetFetchIter(
    const std::string& message_set, const std::string& items, bool uid) {
  auto chain = fetchGenChainConstruct(ctx_, items, *this);
  // Items that make no chain are the client's mistake, told apart from the
  // storage's own failures.
  if (!chain) {
    return commerr::Fail(commerr::Trace(
        commerr::Wrap(chain.error().Text(), vornerrors::ErrImapSyntaxError)));
  }
  bool flagsExists = false, uidExists = false, setSeen = false;
  for (const auto& item : *chain) {
    flagsExists = flagsExists || item->Kw() == "FLAGS";
    uidExists = uidExists || item->Kw() == "UID";
    setSeen = setSeen || item->NeedSetSeen();
  }
  if (uid && !uidExists) chain->insert(chain->begin(), newFetchKWUid());
  auto infos = newInfoIter(ctx_, message_set, *this, uid);
  if (!infos) return commerr::Fail(commerr::Trace(infos.error()));
  return std::make_shared<fetchResIter>(
      *this, std::move(*infos), std::move(*chain), uid, setSeen, flagsExists);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
