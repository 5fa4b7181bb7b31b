/*
 * Defines the error values that the rest of the program returns and tests for. Each is built once
 * and shared, and callers match the value itself, so two errors with similar texts stay distinct
 * and a new error made from the same text is no substitute. A value may come back wrapped or
 * traced, which is why callers use commerr::Is instead of comparing texts. The header repeats each
 * text beside its declaration, so a changed text has to be changed there too.
 */
#include "lib/vornerrors/vornerrors.h"

namespace vorn::vornerrors {

const Error ErrPluginsNoSuchPlugin = commerr::New("plugin not found");
const Error ErrPluginsMailstorageNotLoadedAny = commerr::New("no mailstorage plugins loaded");
const Error ErrPluginsSettingsDbNotLoadedAny = commerr::New("no settings db plugins loaded");
const Error ErrPluginsSmtpQueueNotLoadedAny = commerr::New("no smtp queue plugins loaded");
const Error ErrPluginsUserDBNotLoadedAny = commerr::New("no userdb plugins loaded");
const Error ErrUserDBNoSuchProvider = commerr::New("no userdb provider with this source id");
const Error ErrUserDBUnavailable = commerr::New("user database cannot be read");
const Error ErrMailStorageNoSuchStorage = commerr::New("no mailstorage for this domain");
// AddToQueue returns this traced when its context holds no queue. Its test removes the trace and
// compares the text word for word, so a new wording breaks that test.
const Error ErrSmtpQueueNoQueue = commerr::New("no queue exists");
const Error ErrImapSyntaxError = commerr::New("syntax error");
const Error ErrImapMailboxInvalidName = commerr::New("invalid name of mailbox");
const Error ErrImapMailboxBadNewName =
    commerr::New("mailbox name not modified utf-7 or with wildcards");
const Error ErrImapMailboxNameExists = commerr::New("mailbox with same name exists");
const Error ErrImapMailboxIntoItself = commerr::New("mailbox renamed into itself");
const Error ErrImapMailboxNameDoesNotExists = commerr::New("mailbox does not exists");
const Error ErrImapMailboxSystemFolder = commerr::New("system folder");
const Error ErrImapMailboxSharedFolderRoot = commerr::New("shared folder root");
const Error ErrImapMailboxHasSubfolder = commerr::New("mailbox has subfolder");
const Error ErrImapMailboxNotEmpty = commerr::New("mailbox not empty");
const Error ErrImapMailboxAlreadySubscribed = commerr::New("mailbox already subscribed");
const Error ErrImapMailboxNotSubscribed = commerr::New("mailbox not subscibed");
// Separate from ErrQueueQuotaExceeded: a check for one does not match the other, so code that
// handles both has to name both.
const Error ErrImapUserQuotaExceeded = commerr::New("user quota exceeded");
const Error ErrImapMailboxOsError = commerr::New("mailbox. os error");
const Error ErrImapMailboxBusy = commerr::New("mailbox busy");
const Error ErrImapMessageTooBig = commerr::New("message too big");
const Error ErrImapMessageExpunged = commerr::New("message expunged");
const Error ErrImapNoNewKeywords = commerr::New("no room for a new keyword");
const Error ErrQueueRejectedByRule = commerr::New("queue. deliver rejected by rule");
const Error ErrQueueQuotaExceeded = commerr::New("queue. deliver failed due to quota exceeded");
const Error ErrQueueDeliveryFailed = commerr::New("queue. delivery failed");
const Error ErrQueueSendmailFailed = commerr::New("queue. send mail failed");
// A value of its own, not a wrapped ErrQueueSendmailFailed, so a check for that one does not catch
// this.
const Error ErrQueueSendmailPermanentError = commerr::New("queue. send mail permanent error");
const Error ErrQueueLocalPermanentError = commerr::New("queue. local deliver permanent error");
const Error ErrUnreadableMessage = commerr::New("message cannot be read");
const Error ErrQueueRetryTimeNotReached = commerr::New("queue. retry time not reached");
const Error ErrQueueDuplicate = commerr::New("queue. discard duplicate message");
const Error EtagError = commerr::New("etag error");

}  // namespace vorn::vornerrors
