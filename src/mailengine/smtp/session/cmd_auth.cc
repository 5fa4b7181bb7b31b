#include <fmt/format.h>

#include "lib/helpers/uc/uc.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::session {

// Credentials cannot be checked yet: after the checks on the session's
// state every attempt fails, which ends the session.
Error Session::cmdAuth(const Context&, const std::string& params) {
  if (Authenticated) {
    Reply("503 Already authenticated.");
    return ErrContinue;
  }
  if (HeloHost.empty()) {
    Reply("503 AUTH command used before EHLO");
    return ErrContinue;
  }
  if (!TLS && AuthNeedTLS) {
    Reply("538 Encryption required");
    return ErrContinue;
  }
  std::vector<std::string_view> words;
  std::string_view rest = params;
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    if (blank != 0) words.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (words.size() > 2) return syntaxError();
  std::string mech = words.empty() ? std::string() : uc::ToUpper(words[0]);
  if (mech != "PLAIN" && mech != "LOGIN") {
    Reply(fmt::format("504 {} authentication mechanism not supported", mech));
    return ErrContinue;
  }
  Reply("535 Incorrect authentication data");
  return ErrQuit;
}

}  // namespace vorn::session
