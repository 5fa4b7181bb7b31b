#include "mailengine/smtp/session/session.h"

namespace vorn::session {

// Messages are not received yet: a complete transaction gets a temporary
// failure and the session ends, as for any failure of the sender checks.
Error Session::cmdData(const Context&, const std::string&) {
  if (HeloHost.empty() || !senderGot || Recipients.Len() == 0) {
    Reply("503 Bad command sequence");
    return ErrContinue;
  }
  Reply("421 Temporary error. Try again later");
  return ErrQuit;
}

}  // namespace vorn::session
