#include "lib/commerr/commerr.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

// Asks for the user name and the password in turn; an initial response is
// not used.
Error authLOGIN(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string&) {
  s.Reply("334 VXNlcm5hbWU6");  // "Username:"
  std::optional<std::string> user = readAuthAnswer(ctx, s, false);
  if (user) {
    s.Reply("334 UGFzc3dvcmQ6");  // "Password:"
    std::optional<std::string> password = readAuthAnswer(ctx, s, false);
    if (password) {
      Error result = doAuth(ctx, s, *user, *password, auth, find_user);
      if (authAnswered(result)) return result;
    }
  }
  s.Reply("535 Incorrect authentication data");
  return ErrSmtpAuthFailed;
}

}  // namespace vorn::smtp::session
