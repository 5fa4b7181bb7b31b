#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"
#include "plugins/mailstorage/mailstorage.h"
#include "security/security.h"

namespace vorn::session {
namespace {

// The mailbox of a login, empty when the login fails; why it failed goes
// to the debug journal.
util::AuthResult CheckLogin(const Context& ctx, const std::string& user,
                            const std::string& password, const authHelper& auth,
                            const findUserHelper& find_user) {
  auto found = util::AuthHelper(ctx, user, password, auth, find_user);
  if (!found) {
    journal::Debug(ctx, commerr::Trace(found.error()));
    return {};
  }
  if (found->user.empty()) return {};
  // Only a mailbox of a domain with a mail storage can be opened.
  auto storage = mailstorage::GetStorageByEmail(ctx, found->user);
  if (!storage) {
    journal::Debug(ctx, commerr::Trace(storage.error()));
    return {};
  }
  return *std::move(found);
}

}  // namespace

Error doAuth(const Context& ctx, Session& s, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user) {
  logutils::SMTPSessionInfo(
      s.Sid, fmt::format("Trying to auth. Client IP: {}. Username: {}",
                         s.SenderIP, user));
  util::AuthResult login = CheckLogin(ctx, user, password, auth, find_user);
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
