#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/connection/login.h"
#include "mailengine/imap/session/sasl.h"

namespace vorn::imap::session {

// Asks for the user name and the password in turn; an initial response is
// not used.
Error saslLogin(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string&,
                std::string_view tag) {
  std::optional<std::string> user;
  std::optional<std::string> password;
  s.Reply("+ VXNlcm5hbWU6");  // "Username:"
  if (auto line = readSasl(ctx, s))
    user = connection::DecodeSasl(ctx, kJournal, *line);
  if (user) {
    s.Reply("+ UGFzc3dvcmQ6");  // "Password:"
    if (auto line = readSasl(ctx, s))
      password = connection::DecodeSasl(ctx, kJournal, *line);
  }
  if (user && password)
    return authLogin(ctx, s, *user, *password, auth, find_user, tag);
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
