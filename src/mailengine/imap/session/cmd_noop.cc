#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// With a folder selected, NOOP is how a client learns of new mail and of
// messages that other sessions expunged.
Error Session::cmdNoop(const Context& ctx, const Params& p) {
  if (Mbox && Mbox->Selected) {
    auto gone = View.Sync(ctx, *Mbox->Selected);
    if (!gone) return commerr::Trace(gone.error());
    auto info = Mbox->getInfo(ctx, nullptr, false);
    if (!info) return commerr::Trace(info.error());
    std::string out;
    for (uint64_t seq : *gone) out += fmt::format("* {} EXPUNGE\r\n", seq);
    out += fmt::format("* {} EXISTS\r\n* {} RECENT", View.Size(), info->Recent);
    Reply(out);
  }
  Reply(fmt::format("{} OK NOOP completed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
