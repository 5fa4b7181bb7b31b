/*
 * Answers CAPABILITY with the same CapabilityLine() text that loggedIn sends, then the tagged OK;
 * the session goes on.
 */
#include <fmt/format.h>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdCapability(const Context&, const Params& p) {
  Reply(fmt::format("* CAPABILITY {}", CapabilityLine()));
  Reply(fmt::format("{} OK Capabilities listed", p.at("tag")));
  return ErrContinue;
}

}  // namespace vorn::imap::session
