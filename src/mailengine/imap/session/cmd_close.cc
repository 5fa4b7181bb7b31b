#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The messages flagged deleted go without a word; the inbox handle stays
// open for the rest of the session.
Error Session::cmdClose(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  if (!Mbox->Selected->IsReadOnly()) {
    auto removed = Mbox->ExpungeMessages(ctx);
    if (!removed) return ServerFailure(ctx, tag, "CLOSE", removed.error());
  }
  endSelection(ctx);
  Reply(fmt::format("{} OK CLOSE completed.", tag));
  return ErrContinue;
}

}  // namespace vorn::imap::session
