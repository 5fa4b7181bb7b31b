/*
 * Handles AUTH: checks that the session may log in, splits off the mechanism name and the optional
 * initial response, and runs the mechanism from the shared table with the user database's
 * functions. Refusals for a wrong state or an unknown mechanism let the session go on.
 */
#include <fmt/format.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "mailengine/connection/login.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"
#include "plugins/userdb/userdb.h"

namespace vorn::smtp::session {

// One attempt per session: a failed AUTH ends it. One that the user
// databases could not check fails nothing: the session goes on.
Error Session::cmdAuth(const Context& ctx, const std::string& params) {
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
  // Runs of blanks count as one: "PLAIN  abc" gives "PLAIN" and "abc", since a blank at position 0
  // adds no word.
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    if (blank != 0) words.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (words.size() > 2) return syntaxError();
  std::string mech = words.empty() ? std::string() : uc::ToUpper(words[0]);
  auto found = authMechs().find(mech);
  if (found == authMechs().end()) {
    Reply(fmt::format("504 {} authentication mechanism not supported", mech));
    return ErrContinue;
  }
  std::string initial = words.size() == 2 ? std::string(words[1]) : "";
  Error result =
      found->second(ctx, *this, &userdb::Auth, &userdb::UserByEmail, initial);
  // This test has to come first: the next one takes anything but ErrSmtpAuthOK as a failure and
  // would end the session.
  if (commerr::Is(result, ErrSmtpAuthUnavailable)) return ErrContinue;
  if (!commerr::Is(result, ErrSmtpAuthOK)) return ErrQuit;
  connection::LoggedIn(kJournal, Sid, SenderIP, {AuthID, MasterUser});
  return ErrContinue;
}

}  // namespace vorn::smtp::session
