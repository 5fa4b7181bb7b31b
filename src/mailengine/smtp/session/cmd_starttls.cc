#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

// The switch itself is the engine's, after this reply.
Error Session::cmdStarttls(const Context&, const std::string&) {
  if (TLS) {
    Reply("554 TLS already active");
    return ErrContinue;
  }
  if (!sslAvailable) return syntaxError();
  Reply("220 Ready to start TLS");
  return ErrStartTLS;
}

}  // namespace vorn::smtp::session
