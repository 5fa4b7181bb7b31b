// The STORE iterator: one flag change over every message of a set.
#include <fmt/format.h>

#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/helpers/imapflag/imap_flag.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugin_mailstorage_maildir/flags/flags.h"
#include "plugin_mailstorage_maildir/mbox/flag_change.h"
#include "plugin_mailstorage_maildir/mbox/folder.h"
#include "plugin_mailstorage_maildir/mbox/msg_access.h"
#include "plugin_mailstorage_maildir/mbox/msg_set.h"

namespace vorn::plugin_mailstorage_maildir::mbox {
namespace {

using commerr::Error;
using commerr::Result;

// Next only moves along the set; the change itself is made in Val, for the message the iterator
// stands on. A caller that wants the whole set changed must call Val after every successful Next,
// even when it has no use for the answer.
class storeFlagsIter final : public vorntypes::ImapStoreFlagsIter {
 public:
  storeFlagsIter(std::shared_ptr<infoIter> infos,
                 std::optional<flagChanger> changer, bool uid, bool silent)
      : msgInfos_(std::move(infos)),
        changer_(std::move(changer)),
        uid_(uid),
        silent_(silent) {}

  Error Close(const context::Context&) override {
    msgInfos_->Close();
    changer_.reset();
    return {};
  }
  bool Next(const context::Context&) override { return msgInfos_->Next(); }

  // The sequence number and the FLAGS response, empty when silent or when
  // nothing changed; number 0 for a message whose file has gone.
  Result<std::pair<uint64_t, std::string>> Val(
      const context::Context& ctx) override {
    // With an unknown operation no message is touched: each keeps its flags and is answered by its
    // number and an empty text, so operation "*" on message 1 gives {1, ""}.
    if (!changer_) return std::pair(msgInfos_->Val().Num, std::string());
    // Filled, not made anew, so that its strings keep their storage.
    msgInfos_->Fill(info_);
    vorntypes::ImapMsgInfo& info = info_;
    auto changed = changer_->Apply(ctx, info);
    if (!changed) {
      // A file that has gone is not a failure of the STORE: the caller can go on with Next and
      // change the rest of the set.
      if (commerr::Is(changed.error(), errMsgGone)) {
        return std::pair(uint64_t{0}, std::string());
      }
      return commerr::Fail(commerr::Trace(changed.error()));
    }
    // Adding \Seen to message 1 that already has it comes here with a zero first and gives {1,
    // ""}.
    if (silent_ || changed->first == 0) {
      return std::pair(info.Num, std::string());
    }
    // A message left with no flag joins to an empty string and is answered "FLAGS ()", which
    // differs from the empty answer above.
    std::string names = fmt::format("{}", fmt::join(changed->second, " "));
    if (uid_) {
      return std::pair(info.Num,
                       fmt::format("UID {} FLAGS ({})", info.Uid, names));
    }
    return std::pair(info.Num, fmt::format("FLAGS ({})", names));
  }

 private:
  std::shared_ptr<infoIter> msgInfos_;
  std::optional<flagChanger> changer_;  // none for an unknown operation
  bool uid_;
  bool silent_;
  vorntypes::ImapMsgInfo info_;
};

}  // namespace

Result<std::shared_ptr<vorntypes::ImapStoreFlagsIter>> folder::GetStoreIter(
    const std::string& message_set, const std::string& operation,
    const std::string& flags, bool uid, bool silent) {
  // Stays empty for any operation but "", "+" and "-"; no changer is made then.
  std::optional<flagOp> op;
  if (operation.empty()) op = flagOp::kSet;
  if (operation == "+") op = flagOp::kAdd;
  if (operation == "-") op = flagOp::kDel;
  // Made before the changer, so a set that fails here ends the call before any keyword of the
  // request is looked at.
  auto infos = newInfoIter(ctx_, message_set, *this, uid);
  if (!infos) return commerr::Fail(commerr::Trace(infos.error()));
  std::optional<flagChanger> changer;
  if (op) {
    auto made = flagChanger::New(ctx_, *this, *op, imapflag::SplitFlags(flags),
                                 !silent);
    // Too few free letters for the new keywords is found while the changer is made, before any
    // Val, so no message has changed yet. It gets its own IMAP error, apart from the other
    // failures.
    if (!made && commerr::Is(made.error(), flags::ErrNoMoreSigns)) {
      return commerr::Fail(commerr::Trace(vornerrors::ErrImapNoNewKeywords));
    }
    if (!made) return commerr::Fail(commerr::Trace(made.error()));
    changer.emplace(std::move(*made));
  }
  return std::make_shared<storeFlagsIter>(std::move(*infos), std::move(changer),
                                          uid, silent);
}

}  // namespace vorn::plugin_mailstorage_maildir::mbox
