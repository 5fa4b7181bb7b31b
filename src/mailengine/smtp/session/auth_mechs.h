// The AUTH mechanisms the server offers and the credential check behind
// them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "util/auth_helper.h"

namespace vorn::smtp::session {

class Session;

// Checks (login, password, master flag).
using authHelper = util::AuthFunc;
// The mailbox address of a login.
using findUserHelper = util::UserLookupFunc;

// Runs one exchange from the initial response on; answers ErrSmtpAuthOK,
// ErrSmtpAuthFailed, ErrSMTPBanned or ErrSmtpAuthUnavailable with every
// reply sent except the success's journal line.
using AuthMech = commerr::Error (*)(const context::Context& ctx, Session& s,
                                    const authHelper& auth,
                                    const findUserHelper& find_user,
                                    const std::string& initial);

// The mechanisms by upper-case name.
const std::map<std::string, AuthMech, std::less<>>& authMechs();

// The mechanism names joined by blanks, as EHLO lists them.
std::string AuthMechNames();

commerr::Error authPLAIN(const context::Context& ctx, Session& s,
                         const authHelper& auth,
                         const findUserHelper& find_user,
                         const std::string& initial);
commerr::Error authLOGIN(const context::Context& ctx, Session& s,
                         const authHelper& auth,
                         const findUserHelper& find_user,
                         const std::string& initial);

// Checks the credentials (connection::CheckLogin, which writes its journal
// lines) and, on success, marks the session authenticated and answers 235.
// A failure is counted against the client's address: an address banned by
// it gets its own 535 and ErrSMTPBanned; other failures give
// ErrSmtpAuthFailed (or the count's own error) with no reply, which the
// mechanism sends. A user database that could not be read counts nothing
// and answers 454 with ErrSmtpAuthUnavailable.
commerr::Error doAuth(const context::Context& ctx, Session& s,
                      const std::string& user, const std::string& password,
                      const authHelper& auth, const findUserHelper& find_user);
// Whether doAuth's `result` ends the exchange as it stands: a success, or a
// refusal it has answered itself (a ban, a user database that could not be
// read). Any other is a failure the mechanism answers.
bool authAnswered(const commerr::Error& result);

// One client answer to a 334 prompt, decoded from base64 in the alphabet
// it is written in; nullopt, after a debug line, when it cannot be read or
// decoded. `log_closed` also writes the line for a connection that this
// side has closed.
std::optional<std::string> readAuthAnswer(const context::Context& ctx,
                                          Session& s, bool log_closed);

}  // namespace vorn::smtp::session
