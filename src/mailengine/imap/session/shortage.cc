/*
 * Turns running out of file descriptors into a tagged NO for the command, and answers false for
 * other errors, which stay with the caller.
 */
#include <fmt/format.h>

#include <cerrno>

#include "lib/commerr/commerr.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

bool OutOfDescriptors(const Error& err) {
  const int errnum = commerr::Errno(err);
  return errnum == EMFILE || errnum == ENFILE;
}

bool Session::refuseShortage(std::string_view tag, const Error& err) {
  if (!OutOfDescriptors(err)) return false;
  Reply(fmt::format("{} NO [UNAVAILABLE] Server busy. Try again later", tag));
  return true;
}

}  // namespace vorn::imap::session
