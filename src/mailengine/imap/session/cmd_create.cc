/*
 * Asks the engine to add the named folder and hands its result, good or bad, to folderReply for
 * the tagged answer. An empty name never reaches the engine.
 */
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdCreate(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  return folderReply(ctx, FolderCmd::kCreate, Mbox->AddFolder(ctx, name), name,
                     tag, "CREATE completed.");
}

}  // namespace vorn::imap::session
