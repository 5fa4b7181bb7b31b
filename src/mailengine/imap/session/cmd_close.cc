#include <fmt/format.h>

#include <memory>
#include <utility>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The messages flagged deleted go without a word; the inbox handle stays
// open for the rest of the session.
Error Session::cmdClose(const Context& ctx, const Params& p) {
  if (!Mbox->Selected->IsReadOnly()) {
    auto removed = Mbox->ExpungeMessages(ctx);
    if (!removed) return commerr::Trace(removed.error());
  }
  if (Error err = dropSelected()) return commerr::Trace(err);
  Reply(fmt::format("{} OK CLOSE completed.", p.at("tag")));
  return ErrContinue;
}

Error Session::dropSelected() {
  std::shared_ptr<vorntypes::ImapFolder> folder = std::move(Mbox->Selected);
  Mbox->Selected.reset();
  View.Clear();
  if (folder && folder != Mbox->Inbox) {
    if (Error err = folder->Close()) return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::imap::session
