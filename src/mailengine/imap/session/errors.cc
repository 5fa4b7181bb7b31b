/*
 * Sentinel results told apart with commerr::Is: in authLogin ErrAuthOK and ErrBanned pass straight
 * through, since doAuth has already answered a ban, while the other outcomes get a NO.
 */
#include "lib/commerr/error.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

const Error ErrContinue = commerr::New("continue");
const Error ErrLogout = commerr::New("logout");
const Error ErrStartTLS = commerr::New("starttls");
const Error ErrAuthOK = commerr::New("auth ok");
const Error ErrAuthFailed = commerr::New("auth failed");
const Error ErrBanned = commerr::New("imap client ip banned");
const Error ErrMailboxUnavailable = commerr::New("mailbox unavailable");
const Error ErrLoginUnavailable = commerr::New("login cannot be checked");

}  // namespace vorn::imap::session
