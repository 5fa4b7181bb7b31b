// The mailboxes of a mail domain on disk: every directory directly inside
// the domain's directory is one mailbox, named by its local part.
#pragma once

#include <string>
#include <vector>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// The names of the entries of the directory `dir` that are directories
// themselves, in directory order. A symbolic link is not followed, so it
// is no mailbox, and neither is a plain file.
commerr::Result<std::vector<std::string>> MailboxNames(const std::string& dir);

// Removes the entry `name` of the directory `dir` with everything below
// it, never following a symbolic link: a link is removed itself and its
// target stays. An entry that does not exist is no failure; what was
// removed before a failure stays removed.
commerr::Error RemoveMailbox(const std::string& dir, const std::string& name);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
