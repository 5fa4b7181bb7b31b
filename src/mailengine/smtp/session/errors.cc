/*
 * Defines the control values that command handlers, doAuth and the validator return. Callers tell
 * them apart with commerr::Is, which still recognises a value after commerr::Trace has wrapped it,
 * so their texts decide nothing.
 */
#include "lib/commerr/error.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

const Error ErrContinue = commerr::New("continue");
// Not only for QUIT: timeouts, a client that has gone and exceeded limits end the session with it
// too.
const Error ErrQuit = commerr::New("quit");
// Process turns this into ErrContinue when a handler returns it, but passes it on for a line it
// could not read or parse.
const Error ErrSyntaxError = commerr::New("syntax error");
const Error ErrStartTLS = commerr::New("starttls");
const Error ErrSmtpAuthOK = commerr::New("auth ok");
const Error ErrSmtpAuthFailed = commerr::New("auth failed");
const Error ErrSMTPBanned = commerr::New("smtp client ip banned");
const Error ErrSmtpAuthUnavailable = commerr::New("auth cannot be checked");
const Error ErrValidateOK = commerr::New("validate ok");
const Error ErrValidateEmptyEmail = commerr::New("validate fail. empty email");
const Error ErrValidateEmailInvalid =
    commerr::New("validate fail. email invalid");
const Error ErrValidateAuthRequired =
    commerr::New("validate fail. auth required");
const Error ErrValidateGreylisted = commerr::New("validate fail. greylisted");
const Error ErrValidateBlacklisted = commerr::New("validate fail. blacklisted");
const Error ErrValidateSpfFailed = commerr::New("validate fail. spf failed");
// Kept apart from ErrValidateSpfFailed because a later try may still pass.
const Error ErrValidateSpfTempError =
    commerr::New("validate fail. spf temporary error");
const Error ErrValidateIPDnsBlacklisted =
    commerr::New("validate fail. ip dns blacklisted");
const Error ErrValidateEmailNotOwnedByUser =
    commerr::New("validate fail. email not owned by user");
const Error ErrValidateEmptyRcpt = commerr::New("validate fail. empty rcpt");
const Error ErrValidateNotOpenRelay =
    commerr::New("validate fail. not open relay");
const Error ErrValidateRcptUnknown =
    commerr::New("validate fail. rcpt unknown");
const Error ErrValidateMilterScanDiscard =
    commerr::New("validate fail. milter scanner discard message");

}  // namespace vorn::smtp::session
