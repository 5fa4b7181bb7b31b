#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

// The HELO name and the authentication stay.
Error Session::cmdRset(const Context&, const std::string&) {
  resetSession();
  Reply("250 OK");
  return ErrContinue;
}

}  // namespace vorn::smtp::session
