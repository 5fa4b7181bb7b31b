/*
 * Sends the untagged BYE before the tagged OK, then ends the session through ErrLogout.
 */
#include <fmt/format.h>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdLogout(const Context&, const Params& p) {
  Reply("* BYE Logging out");
  Reply(fmt::format("{} OK Logout completed.", p.at("tag")));
  return ErrLogout;
}

}  // namespace vorn::imap::session
