// Where a user's mailbox lies below the mail root.
#pragma once

#include <string>
#include <string_view>

#include "lib/commerr/error.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

// "bad mailbox name": a local part or domain that cannot name a directory.
extern const commerr::Error ErrBadMailboxName;

// Whether `name` can name one entry of a directory: it is not empty, "."
// or "..", and holds no "/", "\" or NUL.
bool IsPathComponent(std::string_view name);

// The mailbox directory of `local`@`domain`: `format` with its first "%s"
// replaced by the domain and its second by the local part (plain
// substitution; nothing else in it is special), below `mail_root`. A name
// that is no path component is refused, and so is a result that does not
// stay below the root.
commerr::Result<std::string> MailboxPath(std::string_view mail_root,
                                         std::string_view format,
                                         std::string_view domain,
                                         std::string_view local);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
