/*
 * Runs AUTH PLAIN with credentials that came with the command or, failing that, in answer to a 334
 * prompt. Input that cannot be decoded or parsed ends in the same 535 as a wrong password.
 */
#include "lib/commerr/commerr.h"
#include "mailengine/connection/login.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {
// The credentials are "authorisation identity NUL user NUL password"; the
// identity is not used.
Error authPLAIN(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial) {
  std::optional<std::string> decoded;
  if (!initial.empty()) {
    decoded = connection::DecodeSasl(ctx, kJournal, initial);
  } else {
    s.Reply("334");
    decoded = readAuthAnswer(ctx, s, true);
  }
  if (decoded) {
    if (auto creds = util::ParsePlainResponse(*decoded)) {
      Error result =
          doAuth(ctx, s, creds->user, creds->password, auth, find_user);
      // Without this return the client would get a second reply after the one doAuth has sent.
      if (authAnswered(result)) return result;
    }
  }
  s.Reply("535 Incorrect authentication data");
  return ErrSmtpAuthFailed;
}

}  // namespace vorn::smtp::session
