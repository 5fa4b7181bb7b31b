/*
 * Answers UNSUBSCRIBE: an empty name is refused before the mailbox engine is called, and
 * folderReply turns the engine's result into the tagged reply.
 */
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdUnsubscribe(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  return folderReply(ctx, FolderCmd::kUnsubscribe,
                     Mbox->UnsubscribeFolder(ctx, name), name, tag,
                     "UNSUBSCRIBE completed.");
}

}  // namespace vorn::imap::session
