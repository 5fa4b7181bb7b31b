#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// With a folder selected, NOOP is how a client learns of new mail and of
// messages that other sessions expunged.
Error Session::cmdNoop(const Context& ctx, const Params& p) {
  if (Mbox && Mbox->Selected) {
    auto info = Mbox->getInfo(ctx, nullptr, false);
    Error err = info ? countersReply(ctx, info->Recent) : info.error();
    if (err) return ServerFailure(ctx, p.at("tag"), "NOOP", err);
  }
  Reply(fmt::format("{} OK NOOP completed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
