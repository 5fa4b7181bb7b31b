#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The storage numbers messages by its own, current list, which differs
// from this session's view once another session expunged; UIDs are the
// same for both.
commerr::Result<std::string> Session::storageSet(const Params& p) const {
  const std::string& set = p.at("msg_set");
  if (p.contains("uid")) return set;
  return View.UidSet(set);
}

bool Session::namedGone(const Context& ctx, std::string_view set) {
  auto now = Mbox->Selected->Uids();
  if (!now) {
    journal::Debug(ctx, commerr::Trace(now.error()));
    return false;
  }
  return View.NamedMissing(set, **now);
}

void Session::expungeIssued(std::string_view tag) {
  Reply(fmt::format(
      "{} NO [EXPUNGEISSUED] Some of the requested messages no longer exist",
      tag));
}

}  // namespace vorn::imap::session
