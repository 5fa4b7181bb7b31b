// Reaching the file of one message of a walk while other sessions rename
// (flag changes) or remove (expunge) message files.
#pragma once

#include <memory>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/imap.h"

namespace vorn::plugin_mailstorage_maildir::mbox {

class folder;

// "message gone": the message's file left cur/ (another session expunged
// it); the walk skips the message.
extern const commerr::Error errMsgGone;

// How often one access follows a message file that other sessions rename
// (each flag change renames it) before it gives up: a client that keeps
// toggling a flag must not make another session's command fail.
inline constexpr int kFollowRenames = 16;

// Points the record's "path" at the message's current file, found by the
// folder's check; errMsgGone when there is none.
commerr::Error refreshMsgPath(const context::Context& ctx, folder& mbox,
                              vorntypes::ImapMsgInfo& info);

// A view of the message with its header parsed, following a rename;
// errMsgGone when the file has gone, other failures traced.
commerr::Result<std::shared_ptr<vorntypes::ImapMessage>> openMsgView(
    const context::Context& ctx, folder& mbox, vorntypes::ImapMsgInfo& info);

}  // namespace vorn::plugin_mailstorage_maildir::mbox
