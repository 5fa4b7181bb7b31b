/*
 * Checks one login and turns its outcome into session state, a reply and a control value.
 * CheckLogin decides; only a success writes to the session. authAnswered then tells which results
 * have already been answered, so that the client gets one final reply.
 */
#include "lib/commerr/commerr.h"
#include "mailengine/connection/login.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

Error doAuth(const Context& ctx, Session& s, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user) {
  auto login = connection::CheckLogin(ctx, kJournal, s.Sid, s.SenderIP, user,
                                      password, auth, find_user);
  if (!login) return login.error();
  if (login->outcome == connection::Login::kBanned) {
    s.Reply("535 Incorrect authentication data. You have banned.");
    return ErrSMTPBanned;
  }
  // No reply is sent here: the mechanism answers a plain failure.
  if (login->outcome == connection::Login::kFailed) return ErrSmtpAuthFailed;
  if (login->outcome == connection::Login::kUnavailable) {
    s.Reply("454 4.7.0 Temporary authentication failure");
    return ErrSmtpAuthUnavailable;
  }
  s.Authenticated = true;
  s.AuthID = std::move(login->who.user);
  s.MasterUser = std::move(login->who.master);
  s.Reply("235 Authentication successful");
  return ErrSmtpAuthOK;
}

// False for ErrSmtpAuthFailed and for errors passed on from CheckLogin: doAuth has sent nothing
// for those.
bool authAnswered(const Error& result) {
  return commerr::Is(result, ErrSmtpAuthOK) ||
         commerr::Is(result, ErrSMTPBanned) ||
         commerr::Is(result, ErrSmtpAuthUnavailable);
}

}  // namespace vorn::smtp::session
