/*
 * Answers QUIT with 221, then ends the session through ErrQuit.
 */
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

Error Session::cmdQuit(const Context&, const std::string&) {
  Reply("221 Goodbye");
  return ErrQuit;
}

}  // namespace vorn::smtp::session
