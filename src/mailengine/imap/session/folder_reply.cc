/*
 * The common ending of folder commands: folderReply sends OK, the refusal text, or leaves an error
 * without one to ServerFailure, whose result becomes the command's own.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::folderReply(const Context& ctx, FolderCmd cmd, const Error& err,
                           std::string_view name, std::string_view tag,
                           std::string_view done) {
  if (!err) {
    Reply(fmt::format("{} OK {}", tag, done));
    return ErrContinue;
  }
  std::string refusal = FolderRefusal(cmd, err, name);
  if (refusal.empty()) return ServerFailure(ctx, tag, CommandName(cmd), err);
  Reply(fmt::format("{} {}", tag, refusal));
  return ErrContinue;
}

// True means that the NO has already been sent, so the caller must return without another reply.
bool Session::emptyName(std::string_view name, std::string_view tag) {
  if (!EmptyMboxName(name)) return false;
  Reply(fmt::format("{} NO [CANNOT] Invalid mailbox name. Name is empty", tag));
  return true;
}

}  // namespace vorn::imap::session
