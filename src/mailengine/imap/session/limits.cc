/*
 * The time limits of a session. In builds with VORN_TEST_HOOKS an environment variable, read anew
 * at each call, replaces a limit; its text must begin with a number, or std::stoi throws.
 */
#include <cstdlib>
#include <string>

#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

std::chrono::steady_clock::duration LineTimeout() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_IMAP_LINE_TIMEOUT")) {
    return std::chrono::seconds(std::stoi(s));
  }
#endif
  return std::chrono::seconds(600);
}

std::chrono::steady_clock::duration SessionLimit() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_IMAP_SESSION_LIMIT")) {
    return std::chrono::seconds(std::stoi(s));
  }
#endif
  return std::chrono::minutes(30);
}

std::chrono::steady_clock::duration LoginLimit() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_IMAP_LOGIN_LIMIT_MS")) {
    return std::chrono::milliseconds(std::stoi(s));
  }
#endif
  return std::chrono::seconds(60);
}

// GoneQuiet adds this to the current time and suspends the mailbox only if the sum falls before
// the line's deadline.
std::chrono::steady_clock::duration IndexIdleLimit() {
#ifdef VORN_TEST_HOOKS
  if (const char* s = std::getenv("VORN_TEST_IMAP_INDEX_IDLE_MS")) {
    return std::chrono::milliseconds(std::stoi(s));
  }
#endif
  return kIndexIdleLimit;
}

}  // namespace vorn::imap::session
