/*
 * Takes the client's response from the command itself or from one more line, decodes it, splits it
 * into user and password, and returns what authLogin makes of them.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/connection/login.h"
#include "mailengine/imap/session/sasl.h"

namespace vorn::imap::session {
// The credentials are "authorisation identity NUL user NUL password"; the
// identity is not used.
Error saslPlain(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial,
                std::string_view tag) {
  std::optional<std::string> response;
  if (!uc::TrimSpace(initial).empty()) {
    response = std::string(uc::TrimSpace(initial));
  } else {
    // An absent or blank initial response means the client still waits for a continuation before
    // it sends its credentials.
    s.Reply("+");
    response = readSasl(ctx, s);
  }
  std::optional<std::string> decoded;
  if (response) decoded = connection::DecodeSasl(ctx, kJournal, *response);
  if (decoded) {
    if (auto creds = util::ParsePlainResponse(*decoded)) {
      return authLogin(ctx, s, creds->user, creds->password, auth, find_user,
                       tag);
    }
  }
  // A failed read, decoding or split ends here alike.
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
