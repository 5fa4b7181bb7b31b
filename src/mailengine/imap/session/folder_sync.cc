// How the client hears of changes of the selected folder: its messages are
// numbered as in the session's view, which follows the folder only when an
// expunge may be reported (RFC 3501 section 7.4.1).
#include <fmt/format.h>

#include <utility>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

void Session::expungeReply(const Context&, const std::vector<uint64_t>& nums) {
  if (nums.empty()) return;
  std::string out;
  for (uint64_t num : nums) {
    if (!out.empty()) out += "\r\n";
    out += fmt::format("* {} EXPUNGE", num);
  }
  Reply(out);
}

commerr::Result<bool> Session::syncView(const Context& ctx) {
  const size_t known = View.Size();
  auto gone = View.Sync(ctx, *Mbox->Selected);
  if (!gone) return commerr::Fail(commerr::Trace(gone.error()));
  expungeReply(ctx, *gone);
  return View.Size() + gone->size() > known;
}

Error Session::countersReply(const Context& ctx, uint64_t recent) {
  auto added = syncView(ctx);
  if (!added) return commerr::Trace(added.error());
  Reply(fmt::format("* {} EXISTS\r\n* {} RECENT", View.Size(), recent));
  return {};
}

Error Session::reportChanges(const Context& ctx) {
  if (Error err = Mbox->Selected->Reconcile()) return commerr::Trace(err);
  auto stale = View.Stale(ctx, *Mbox->Selected);
  if (!stale) return commerr::Trace(stale.error());
  if (!*stale) return {};
  auto added = syncView(ctx);
  if (!added) return commerr::Trace(added.error());
  if (*added) Reply(fmt::format("* {} EXISTS", View.Size()));
  return {};
}

Error Session::releaseHeld(const Context& ctx) {
  holdTag_.clear();
  if (held_.empty()) return {};
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  if (Mbox && Mbox->Selected) {
    if (Error err = reportChanges(ctx)) return err;
  }
  for (const std::string& line : held) Reply(line);
  return {};
}

}  // namespace vorn::imap::session
