/*
 * Renames a folder once both names are known to be non-empty, and leaves the tagged answer to
 * folderReply. The engine's error also decides which of the two names that answer is given.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/vornerrors/vornerrors.h"
#include "mailengine/imap/session/folder_errors.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

// The refusals name the old folder, except that an existing target names
// the new one.
Error Session::cmdRename(const Context& ctx, const Params& p) {
  const std::string& old_name = p.at("oldname");
  const std::string& new_name = p.at("newname");
  const std::string& tag = p.at("tag");
  // The new name is tested first, so when both are empty the reply speaks of the new one.
  for (auto [name, which] : {std::pair{&new_name, "new"}, {&old_name, "old"}}) {
    if (EmptyMboxName(*name)) {
      Reply(fmt::format("{} NO [CANNOT] Invalid mailbox {} name. Name is empty",
                        tag, which));
      return ErrContinue;
    }
  }
  Error err = Mbox->RenameFolder(ctx, old_name, new_name);
  bool names_new = commerr::Is(err, vornerrors::ErrImapMailboxNameExists);
  return folderReply(ctx, FolderCmd::kRename, err,
                     names_new ? new_name : old_name, tag, "RENAME completed.");
}

}  // namespace vorn::imap::session
