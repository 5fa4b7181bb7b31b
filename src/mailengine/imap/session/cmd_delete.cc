/*
 * Asks the engine to remove the named folder; folderReply gets the result together with the name,
 * for the tagged answer. An empty name stops before the engine call.
 */
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdDelete(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  return folderReply(ctx, FolderCmd::kDelete, Mbox->RemoveFolder(ctx, name),
                     name, tag, "DELETE completed.");
}

}  // namespace vorn::imap::session
