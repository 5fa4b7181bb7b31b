// The folder choices of the rule editor: a user's own folders, or a mail
// domain's system folders for its global rules.
#pragma once

#include <string>

#include "ctl_ng/structs/folder_rows.h"
#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::ctl_ng::tools {

// The rows for the mailbox of the address `who` or, with `global`, for the
// mail domain `who`: INBOX first under the setting "WebInboxCn", the other
// own folders by label with ".." per nesting level, the domain's shared
// folders last as " :: "-joined paths.
commerr::Result<structs::FolderRows> UserFolders(const context::Context& ctx,
                                                 const std::string& who,
                                                 bool global);

// The domain's shared-folder root (not encoded), empty when it has none;
// the domain is `who` itself, or its part after the first "@".
std::string getSharedFoldersPrefix(const context::Context& ctx,
                                   const std::string& who);

}  // namespace vorn::ctl_ng::tools
