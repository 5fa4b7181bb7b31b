#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The engine numbers the removed messages as the folder stands; the client
// numbers them as this session's view does, which may still hold messages
// that other sessions expunged. So the view, read again, tells what to
// report: this session's expunges and the others' alike.
Error Session::cmdExpunge(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  if (Mbox->Selected->IsReadOnly()) {
    Reply(fmt::format("{} NO [READ-ONLY] Mailbox not writeable.", tag));
    return ErrContinue;
  }
  auto removed = Mbox->ExpungeMessages(ctx);
  if (!removed) return ServerFailure(ctx, tag, "EXPUNGE", removed.error());
  auto added = syncView(ctx);
  if (!added) return ServerFailure(ctx, tag, "EXPUNGE", added.error());
  if (*added) Reply(fmt::format("* {} EXISTS", View.Size()));
  Reply(fmt::format("{} OK EXPUNGE completed.", tag));
  return ErrContinue;
}

}  // namespace vorn::imap::session
