/*
 * Holds the table of AUTH mechanisms and reads the client's answers to 334 prompts. EHLO's list
 * and the AUTH command's lookup both use the table, so a mechanism added here is offered and
 * accepted alike.
 */
#include "mailengine/smtp/session/auth_mechs.h"

#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/net/conn.h"
#include "mailengine/connection/login.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

const std::map<std::string, AuthMech, std::less<>>& authMechs() {
  static const std::map<std::string, AuthMech, std::less<>> mechs = {
      {"PLAIN", &authPLAIN},
      {"LOGIN", &authLOGIN},
  };
  return mechs;
}

std::string AuthMechNames() {
  std::string names;
  // The map is sorted by name, so the result is "LOGIN PLAIN".
  for (const auto& [name, mech] : authMechs()) {
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

std::optional<std::string> readAuthAnswer(const context::Context& ctx,
                                          Session& s, bool log_closed) {
  auto line = s.Reader.ReadLine();
  if (!line) {
    // PLAIN passes true and LOGIN false, so a connection closed on this side is journalled only
    // for PLAIN; other read errors are journalled for both.
    if (log_closed || !commerr::Is(line.error(), net::ErrClosed)) {
      journal::Debug(ctx, commerr::Trace(line.error()));
    }
    return std::nullopt;
  }
  if (line->too_long) {
    journal::Debug(ctx, commerr::Trace(commerr::New("AUTH response too long")));
    return std::nullopt;
  }
  return connection::DecodeSasl(ctx, kJournal, line->bytes);
}

}  // namespace vorn::smtp::session
