#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "logutils/logutils.h"
#include "mailengine/imap/session/session.h"
#include "plugins/mailstorage/mailstorage.h"
#include "security/security.h"

namespace vorn::imap::session {

Error doAuth(const Context& ctx, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user, Session& s,
             std::string_view tag) {
  logutils::IMAPSessionInfo(
      s.Sid, fmt::format("Trying to auth: Client IP: {}. Username: {}",
                         s.SenderIP, user));
  util::AuthResult login =
      util::MailboxLogin(ctx, user, password, auth, find_user);
  if (login.user.empty()) {
    auto banned = security::AuthFailed(ctx, s.SenderIP);
    if (!banned) return commerr::Trace(banned.error());
    if (!*banned) return ErrAuthFailed;
    s.Reply(fmt::format("{} NO Authentication failed. You have banned.", tag));
    logutils::IMAPSessionWarn(
        s.Sid,
        fmt::format("Incorrect authentication data (banned). Client IP: {}. "
                    "Username: {}",
                    s.SenderIP, user));
    return ErrBanned;
  }
  s.authenticated = true;
  s.Reader.SetDeadline(std::nullopt);
  s.authID = std::move(login.user);
  s.masterUser = std::move(login.master);
  auto mbox = mbox::NewMBox(ctx, s.authID);
  if (!mbox) {
    Error err = commerr::Trace(mbox.error());
    journal::Debug(ctx, err);
    return err;
  }
  s.Mbox = *std::move(mbox);
  return ErrAuthOK;
}

Error authLogin(const Context& ctx, Session& s, const std::string& user,
                const std::string& password, const authHelper& auth,
                const findUserHelper& find_user, std::string_view tag) {
  Error result = doAuth(ctx, user, password, auth, find_user, s, tag);
  if (commerr::Is(result, ErrAuthOK) || commerr::Is(result, ErrBanned))
    return result;
  if (commerr::Is(result, ErrAuthFailed)) {
    logutils::IMAPSessionWarn(
        s.Sid, fmt::format("Incorrect authentication data. Client IP: {}. "
                           "Username: {}",
                           s.SenderIP, user));
  }
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
