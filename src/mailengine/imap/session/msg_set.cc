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

}  // namespace vorn::imap::session
