// The shared error values, compared by identity with commerr::Is.
#pragma once

#include "lib/commerr/error.h"

namespace vorn::vornerrors {

using commerr::Error;

// Plugin registry.
extern const Error ErrPluginsNoSuchPlugin;             // "plugin not found"
extern const Error ErrPluginsMailstorageNotLoadedAny;  // "no mailstorage plugins loaded"
extern const Error ErrPluginsSettingsDbNotLoadedAny;   // "no settings db plugins loaded"
extern const Error ErrPluginsSmtpQueueNotLoadedAny;    // "no smtp queue plugins loaded"
extern const Error ErrPluginsUserDBNotLoadedAny;       // "no userdb plugins loaded"

// Plugin bindings.
extern const Error ErrUserDBNoSuchProvider;      // "no userdb provider with this source id"
extern const Error ErrMailStorageNoSuchStorage;  // "no mailstorage for this domain"
extern const Error ErrSmtpQueueNoQueue;          // "no queue exists"
// A user database that cannot be read now: whether a user exists or a
// password is right is not known, so the question is to be asked again
// later, never answered as for an unknown user.
extern const Error ErrUserDBUnavailable;  // "user database cannot be read"

// Mailbox engine and IMAP.
extern const Error ErrImapSyntaxError;               // "syntax error"
extern const Error ErrImapMailboxInvalidName;        // "invalid name of mailbox"
// A new folder name that is not modified UTF-7 or holds a wildcard.
extern const Error ErrImapMailboxBadNewName;  // "mailbox name not modified
                                              // utf-7 or with wildcards"
extern const Error ErrImapMailboxNameExists;         // "mailbox with same name exists"
// A RENAME whose new name lies below the old one.
extern const Error ErrImapMailboxIntoItself;  // "mailbox renamed into itself"
extern const Error ErrImapMailboxNameDoesNotExists;  // "mailbox does not exists"
extern const Error ErrImapMailboxSystemFolder;       // "system folder"
extern const Error ErrImapMailboxSharedFolderRoot;   // "shared folder root"
extern const Error ErrImapMailboxHasSubfolder;       // "mailbox has subfolder"
extern const Error ErrImapMailboxNotEmpty;           // "mailbox not empty"
extern const Error ErrImapMailboxAlreadySubscribed;  // "mailbox already subscribed"
extern const Error ErrImapMailboxNotSubscribed;      // "mailbox not subscibed"
extern const Error ErrImapUserQuotaExceeded;         // "user quota exceeded"
extern const Error ErrImapMailboxOsError;            // "mailbox. os error"
extern const Error ErrImapMailboxBusy;               // "mailbox busy"
// An APPEND literal larger than the message size limit.
extern const Error ErrImapMessageTooBig;  // "message too big"
// A message that a command names and another session expunged.
extern const Error ErrImapMessageExpunged;  // "message expunged"
// A keyword new to the folder that the folder has no room for.
extern const Error ErrImapNoNewKeywords;  // "no room for a new keyword"

// Queue outcomes.
extern const Error ErrQueueRejectedByRule;          // "queue. deliver rejected by rule"
extern const Error ErrQueueQuotaExceeded;           // "queue. deliver failed due to quota exceeded"
extern const Error ErrQueueDeliveryFailed;          // "queue. delivery failed"
extern const Error ErrQueueSendmailFailed;          // "queue. send mail failed"
extern const Error ErrQueueSendmailPermanentError;  // "queue. send mail permanent error"
// A local delivery that every attempt would fail the same way.
extern const Error ErrQueueLocalPermanentError;  // "queue. local deliver permanent error"
extern const Error ErrQueueRetryTimeNotReached;     // "queue. retry time not reached"
extern const Error ErrQueueDuplicate;               // "queue. discard duplicate message"

// A message that its delivery cannot read as it needs to (a value of a
// field or an attachment that does not decode): the failure is the
// message's own, and every attempt would meet it again. Wrapped with the
// failure's text.
extern const Error ErrUnreadableMessage;  // "message cannot be read"

// Calendars: an entity tag that does not match.
extern const Error EtagError;  // "etag error"

}  // namespace vorn::vornerrors
