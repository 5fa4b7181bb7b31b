#include <fmt/format.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/imap/session/sasl.h"

namespace vorn::imap::session {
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
Error saslPlain(const Context& ctx, Session& s, const authHelper& auth,
                const findUserHelper& find_user, const std::string& initial,
                std::string_view tag) {
  std::optional<std::string> response;
  if (!uc::TrimSpace(initial).empty()) {
    response = std::string(uc::TrimSpace(initial));
  } else {
    s.Reply("+");
    response = readSasl(ctx, s);
  }
  std::optional<std::string> decoded;
  if (response) decoded = decodeSasl(ctx, *response);
  if (decoded) {
    std::vector<std::string_view> parts = SplitAtNul(*decoded);
    if (parts.size() >= 3) {
      return authLogin(ctx, s, std::string(parts[1]), std::string(parts[2]),
                       auth, find_user, tag);
    }
  }
  s.Reply(fmt::format("{} NO Authentication failed.", tag));
  return ErrAuthFailed;
}

}  // namespace vorn::imap::session
