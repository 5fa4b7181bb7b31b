/*
 * Answers NOOP with 250 and keeps the command loop going.
 */
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

Error Session::cmdNoop(const Context&, const std::string&) {
  Reply("250 OK");
  return ErrContinue;
}

}  // namespace vorn::smtp::session
