#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// Like NOOP with a folder selected: the folder is read again, so that
// messages that other programs removed are reported too.
Error Session::cmdCheck(const Context& ctx, const Params& p) {
  auto info = Mbox->getInfo(ctx, nullptr, false);
  Error err = info ? countersReply(ctx, info->Recent) : info.error();
  if (err) return ServerFailure(ctx, p.at("tag"), "CHECK", err);
  Reply(fmt::format("{} OK CHECK completed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
