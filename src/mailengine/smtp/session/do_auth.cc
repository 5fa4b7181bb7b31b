#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"
#include "plugins/mailstorage/mailstorage.h"
#include "security/security.h"

namespace vorn::session {

Error doAuth(const Context& ctx, Session& s, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user) {
  logutils::SMTPSessionInfo(
      s.Sid, fmt::format("Trying to auth. Client IP: {}. Username: {}",
                         s.SenderIP, user));
  util::AuthResult login =
      util::MailboxLogin(ctx, user, password, auth, find_user);
  if (login.user.empty()) {
    auto banned = security::AuthFailed(ctx, s.SenderIP);
    if (!banned) return commerr::Trace(banned.error());
    if (!*banned) return ErrSmtpAuthFailed;
    s.Reply("535 Incorrect authentication data. You have banned.");
    logutils::SMTPSessionWarn(
        s.Sid,
        fmt::format("Incorrect authentication data (banned). Client IP: {}. "
                    "Username: {}",
                    s.SenderIP, user));
    return ErrSMTPBanned;
  }
  s.Authenticated = true;
  s.AuthID = std::move(login.user);
  s.MasterUser = std::move(login.master);
  s.Reply("235 Authentication successful");
  return ErrSmtpAuthOK;
}

}  // namespace vorn::session
