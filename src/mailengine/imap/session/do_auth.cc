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
  if (login->outcome == connection::Login::kUnavailable) {
    return ErrLoginUnavailable;
  }
  // The mailbox opens first: a session that cannot have it stays as it
  // was, not logged in and still under its login time.
  auto mbox = mbox::NewMBox(ctx, login->who.user);
  if (!mbox) {
    journal::Debug(ctx, commerr::Trace(mbox.error()));
    return ErrMailboxUnavailable;
  }
  s.Mbox = *std::move(mbox);
  s.authenticated = true;
  s.Reader.SetDeadline(std::nullopt);
  s.authID = std::move(login->who.user);
  s.masterUser = std::move(login->who.master);
  return ErrAuthOK;
}

Error authLogin(const Context& ctx, Session& s, const std::string& user,
                const std::string& password, const authHelper& auth,
                const findUserHelper& find_user, std::string_view tag) {
  Error result = doAuth(ctx, user, password, auth, find_user, s, tag);
  if (commerr::Is(result, ErrAuthOK) || commerr::Is(result, ErrBanned))
    return result;
  // The password was right: a client that heard "Authentication failed"
  // would ask its user for it again.
  if (commerr::Is(result, ErrMailboxUnavailable)) {
    s.Reply(fmt::format(
        "{} NO [UNAVAILABLE] The mailbox cannot be opened now. Try again "
        "later",
        tag));
    return result;
  }
  // Nor is the password known to be wrong while the user database cannot
  // be read.
  if (commerr::Is(result, ErrLoginUnavailable)) {
    s.Reply(fmt::format(
        "{} NO [UNAVAILABLE] The password cannot be checked now. Try again "
        "later",
        tag));
    return result;
  }
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
