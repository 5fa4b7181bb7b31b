#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/connection/login.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

Error doAuth(const Context& ctx, const std::string& user,
             const std::string& password, const authHelper& auth,
             const findUserHelper& find_user, Session& s,
             std::string_view tag) {
  auto login = connection::CheckLogin(ctx, kJournal, s.Sid, s.SenderIP, user,
                                      password, auth, find_user);
  if (!login) return login.error();
  if (login->outcome == connection::Login::kBanned) {
    s.Reply(fmt::format("{} NO Authentication failed. You have banned.", tag));
    return ErrBanned;
  }
  if (login->outcome == connection::Login::kFailed) return ErrAuthFailed;
  s.authenticated = true;
  s.Reader.SetDeadline(std::nullopt);
  s.authID = std::move(login->who.user);
  s.masterUser = std::move(login->who.master);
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
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
