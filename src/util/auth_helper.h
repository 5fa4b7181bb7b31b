// Logins with the master-user syntax: "mailbox<sep>master login", where the
// separator is the setting "MasterUserSep".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/commerr/error.h"
#include "lib/context/context.h"

namespace vorn::util {

// Checks (login, password, master flag); the user-database facade's Auth.
using AuthFunc = std::function<commerr::Result<bool>(
    const context::Context&, const std::string& login,
    const std::string& password, bool master)>;
// The mailbox user of an address; the user-database facade's UserByEmail.
using UserLookupFunc = std::function<commerr::Result<std::string>(
    const context::Context&, const std::string& address)>;

struct AuthResult {
  std::string user;    // the mailbox user
  std::string master;  // the master login; empty without master syntax
};

// A login without the separator is checked as it is and is also the
// mailbox address. Otherwise the text before the first separator, trimmed,
// is the mailbox address and the text after it (up to a further one),
// trimmed, is the master login, checked with the master flag.
// A master user may open only mailboxes of its own mail domain.
// "invalid master user login format" (when either part is empty) and
// "auth failed" (when the check says no, or the mailbox is of another
// domain) come back untraced, so callers can
// count them as failed logins; an empty lookup gives "user mailbox for
// master-user not found". An empty separator turns the master-user syntax
// off: every login is then checked as it is.
commerr::Result<AuthResult> AuthHelper(const context::Context& ctx,
                                       const std::string& login,
                                       const std::string& password,
                                       const AuthFunc& auth,
                                       const UserLookupFunc& user_by_email);

struct PlainCredentials {
  std::string user;
  std::string password;
};

// The user and password of a decoded SASL PLAIN response, "authorisation
// identity NUL user NUL password" (the identity is not used; further NUL
// separated parts are ignored); nullopt when a part is missing.
std::optional<PlainCredentials> ParsePlainResponse(std::string_view decoded);

// A login of a mail client through `AuthHelper`: the mailbox (with the
// master login), empty when the login fails or the mailbox's domain has no
// mail storage, whose mailbox could not be opened; why it failed goes to
// the debug journal. A user database that could not be read fails the
// call (vornerrors::ErrUserDBUnavailable): it tells nothing about the
// password.
commerr::Result<AuthResult> MailboxLogin(const context::Context& ctx,
                                         const std::string& login,
                                         const std::string& password,
                                         const AuthFunc& auth,
                                         const UserLookupFunc& user_by_email);

}  // namespace vorn::util
