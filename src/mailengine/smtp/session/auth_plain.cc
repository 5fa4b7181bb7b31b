#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::session {
// The credentials are "authorisation identity NUL user NUL password"; the
// identity is not used.
Error authPLAIN(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial) {
  std::optional<std::string> decoded;
  if (!initial.empty()) {
    decoded = decodeAuthText(ctx, initial);
  } else {
    s.Reply("334");
    decoded = readAuthAnswer(ctx, s, true);
  }
  if (decoded) {
    if (auto creds = util::ParsePlainResponse(*decoded)) {
      const std::string& user = creds->user;
      Error result = doAuth(ctx, s, user, creds->password, auth, find_user);
      if (commerr::Is(result, ErrSmtpAuthOK) ||
          commerr::Is(result, ErrSMTPBanned)) {
        return result;
      }
      if (commerr::Is(result, ErrSmtpAuthFailed)) {
        logutils::SMTPSessionWarn(
            s.Sid, fmt::format("Incorrect authentication data. Client IP: {}. "
                               "Username: {}",
                               s.SenderIP, user));
      }
    }
  }
  s.Reply("535 Incorrect authentication data");
  return ErrSmtpAuthFailed;
}

}  // namespace vorn::session
