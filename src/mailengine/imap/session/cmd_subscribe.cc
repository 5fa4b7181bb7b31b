/*
 * Subscribes the user to a folder through the engine, with folderReply giving the tagged answer
 * for success and refusal alike. An empty name is turned away first.
 */
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error Session::cmdSubscribe(const Context& ctx, const Params& p) {
  const std::string& name = p.at("mbname");
  const std::string& tag = p.at("tag");
  if (emptyName(name, tag)) return ErrContinue;
  return folderReply(ctx, FolderCmd::kSubscribe,
                     Mbox->SubscribeFolder(ctx, name), name, tag,
                     "SUBSCRIBE completed.");
}

}  // namespace vorn::imap::session
