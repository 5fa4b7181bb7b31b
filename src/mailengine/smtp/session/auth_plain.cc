#include <fmt/format.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "logutils/logutils.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::session {
namespace {

std::vector<std::string_view> SplitAtNul(std::string_view bytes) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t nul = bytes.find('\0');
    parts.push_back(bytes.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    bytes.remove_prefix(nul + 1);
  }
}

}  // namespace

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
    std::vector<std::string_view> parts = SplitAtNul(*decoded);
    if (parts.size() >= 3) {
      std::string user(parts[1]);
      Error result =
          doAuth(ctx, s, user, std::string(parts[2]), auth, find_user);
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
