/*
 * Handles RCPT TO: checks the command order and the recipient limit, splits the argument, lets
 * validator_.Rcpt decide and turns its result into a reply. The validator itself adds accepted
 * recipients to the session, so this code only counts, logs and answers. A refused recipient
 * leaves the transaction open for the next one; only an unexpected error ends the session.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/path_args.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

Error Session::cmdRcpt(const Context& ctx, const std::string& params) {
  if (!senderGot) {
    Reply("503 You need MAIL FROM first.");
    return ErrContinue;
  }
  // senderGot is known to be true here, so a false rcptRoom() can only mean that a limit is
  // reached.
  if (!rcptRoom()) {
    Reply("452 4.5.3 Too many recipients");
    return ErrContinue;
  }
  // Counted before the checks below, so refused recipients use up the transaction's limit as well.
  ++rcptCommands;
  const PathArgs args = SplitPath(params);
  if (!args.params.empty()) {
    Reply("555 MAIL FROM/RCPT TO parameters not recognized or not implemented");
    return ErrContinue;
  }
  Error result = validator_.Rcpt(ctx, std::string(args.path), *this);
  auto facts = [&] {
    return fmt::format("IP({}) HELO({}) FROM({}) TO({})", SenderIP, HeloHost,
                       Sender, params);
  };
  if (commerr::Is(result, ErrValidateOK)) {
    Reply("250 OK");
  } else if (commerr::Is(result, ErrValidateEmptyRcpt)) {
    Reply("501 Syntax: RCPT TO:<address>");
  } else if (commerr::Is(result, ErrValidateEmailInvalid)) {
    Reply("510 Bad address");
  } else if (commerr::Is(result, ErrValidateNotOpenRelay)) {
    logutils::SMTPSessionInfo(Sid,
                              "Trying to use us as an open relay. " + facts());
    Reply("554 Not open relay");
  } else if (commerr::Is(result, ErrValidateRcptUnknown)) {
    logutils::SMTPSessionInfo(Sid, "Unknown mailbox. " + facts());
    Reply("550 Unknown mailbox");
  } else if (commerr::Is(result, vornerrors::ErrUserDBUnavailable)) {
    // The recipient may exist: the client keeps the message for a later try,
    // and the session goes on for the other recipients.
    journal::Debug(ctx, commerr::Trace(result));
    logutils::SMTPSessionWarn(Sid, "User database cannot be read. " + facts());
    Reply("451 4.4.3 Recipient cannot be checked now. Try again later");
  } else {
    // Errors without a branch above, such as a setting that cannot be read, end the session.
    journal::Debug(ctx, commerr::Trace(result));
    Reply("421 Temporary error. Try again later");
    return ErrQuit;
  }
  return ErrContinue;
}

}  // namespace vorn::smtp::session
