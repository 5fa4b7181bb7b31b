/*
 * Gives the time limit for one command line, which the Session constructor hands to its Reader.
 */
#include <cstdlib>
#include <string>

#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

std::chrono::steady_clock::duration LineTimeout() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_SMTP_LINE_TIMEOUT")) {
    return std::chrono::seconds(std::stoi(s));
  }
#endif
  return std::chrono::seconds(300);
}

}  // namespace vorn::smtp::session
