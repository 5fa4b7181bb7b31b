// The check of a mail client's login that the IMAP and SMTP sessions
// share: the journal lines around it and the count of failures against the
// client's address, which may ban it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "mailengine/connection/engine.h"
#include "util/auth_helper.h"

namespace vorn::connection {

struct Login {
  // kUnavailable: a user database that could not be read may know the
  // login, so it neither succeeds nor counts as a failure.
  enum Outcome { kOK, kFailed, kBanned, kUnavailable };
  Outcome outcome = kFailed;
  util::AuthResult who;  // with kOK: the mailbox user and master login
};

// Writes "<trying> Client IP: %s. Username: %s", then checks the login
// through `util::MailboxLogin`. A refusal is counted against `ip`: kBanned
// when the count banned the address, else kFailed, each with its warning
// line; the reply is the caller's. A user database that could not be read
// is kUnavailable with a warning line and no count. An error of the count
// comes back traced, with no warning.
commerr::Result<Login> CheckLogin(
    const context::Context& ctx, const Journal& journal, std::string_view sid,
    const std::string& ip, const std::string& user, const std::string& password,
    const util::AuthFunc& auth, const util::UserLookupFunc& find_user);

// A client's SASL answer: `text`, trimmed of white space, decoded from
// base64 in the alphabet it is written in (URL-safe when it holds "-" or
// "_"); nullopt after a debug line naming the protocol's `sasl_response`.
std::optional<std::string> DecodeSasl(const context::Context& ctx,
                                      const Journal& journal,
                                      std::string_view text);

// Writes the line of a successful login.
void LoggedIn(const Journal& journal, std::string_view sid, std::string_view ip,
              const util::AuthResult& who);

}  // namespace vorn::connection
