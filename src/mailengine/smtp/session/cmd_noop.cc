#include "mailengine/smtp/session/session.h"

namespace vorn::session {

Error Session::cmdNoop(const Context&, const std::string&) {
  Reply("250 OK");
  return ErrContinue;
}

}  // namespace vorn::session
