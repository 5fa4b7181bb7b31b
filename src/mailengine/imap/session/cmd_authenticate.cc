#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/session.h"
#include "plugins/userdb/userdb.h"

namespace vorn::imap::session {

// A refusal before the exchange keeps the session, and so does a mailbox
// that cannot be opened or a user database that cannot be read; a failed
// exchange ends it.
Error Session::cmdAuthenticate(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  if (refusePlaintext(tag)) return ErrContinue;
  std::string mech = uc::ToUpper(p.at("mech"));
  auto found = authMechs().find(mech);
  if (found == authMechs().end()) {
    std::string names;
    for (const auto& [name, fn] : authMechs()) {
      if (!names.empty()) names += " or ";
      names += name;
    }
    Reply(
        fmt::format("{} NO {} authentication mechanism not supported. Use "
                    "{}.",
                    tag, mech, names));
    return ErrContinue;
  }
  auto creds = p.find("creds");
  Error result = found->second(ctx, *this, &userdb::Auth, &userdb::UserByEmail,
                               creds == p.end() ? "" : creds->second, tag);
  // The exchange is over either way: the next line is a command.
  hideNextLine_ = false;
  if (LoginUnavailable(result)) return ErrContinue;
  if (!commerr::Is(result, ErrAuthOK)) {
    if (!commerr::Is(result, ErrAuthFailed) && !commerr::Is(result, ErrBanned))
      journal::Debug(ctx, commerr::Trace(result));
    return ErrLogout;
  }
  loggedIn(tag);
  return ErrContinue;
}

}  // namespace vorn::imap::session
