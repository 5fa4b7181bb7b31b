/*
 * Looks up the handler of a SASL mechanism by name and reads the client's answer line.
 */
#include <optional>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "mailengine/imap/session/sasl.h"
#include "mailengine/imap/session/session.h"

namespace vorn::imap::session {

const std::map<std::string, AuthMech, std::less<>>& authMechs() {
  // Keys compare case-sensitively, so a lookup needs the name in capitals.
  static const std::map<std::string, AuthMech, std::less<>> mechs = {
      {"PLAIN", &saslPlain},
      {"LOGIN", &saslLogin},
  };
  return mechs;
}

std::optional<std::string> readSasl(const Context& ctx, Session& s) {
  auto line = s.Reader.ReadLine();
  if (!line) {
    // A client that left is no news; other read errors leave a debug line. The caller gets nullopt
    // either way.
    if (!commerr::Is(line.error(), commerr::ErrEOF) &&
        !commerr::Is(line.error(), net::ErrClosed)) {
      journal::Debug(ctx, commerr::Trace(line.error()));
    }
    return std::nullopt;
  }
  if (line->too_long) return std::nullopt;
  return std::string(line->bytes);
}

}  // namespace vorn::imap::session
