#include <fmt/format.h>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The switch itself is the engine's, after this reply.
Error Session::cmdStartTLS(const Context&, const Params& p) {
  if (!sslAvailable) return SyntaxError(p.at("tag"));
  Reply(fmt::format("{} OK Begin TLS negotiation now", p.at("tag")));
  return ErrStartTLS;
}

}  // namespace vorn::imap::session
