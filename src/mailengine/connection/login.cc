/*
 * Checks a login, decodes SASL answers and writes the lines about both, in wording taken from the
 * protocol's Journal. CheckLogin first asks who the user is, and only a refusal goes on to the
 * failure count, whose answer picks between failed and banned. The error side of its result is
 * kept for a count that itself failed.
 */
#include "mailengine/connection/login.h"

#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/base64.h"
#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "security/security.h"

namespace vorn::connection {

commerr::Result<Login> CheckLogin(
    const context::Context& ctx, const Journal& journal, std::string_view sid,
    const std::string& ip, const std::string& user, const std::string& password,
    const util::AuthFunc& auth, const util::UserLookupFunc& find_user) {
  journal.info(sid, fmt::format("{} Client IP: {}. Username: {}",
                                journal.trying, ip, user));
  auto who = util::MailboxLogin(ctx, user, password, auth, find_user);
  // Returning before AuthFailed keeps a database outage from banning clients whose passwords may
  // be right.
  if (!who) {
    journal.warn(sid, fmt::format("User database cannot be read. Client IP: "
                                  "{}. Username: {}",
                                  ip, user));
    return Login{Login::kUnavailable, {}};
  }
  // A refusal is not an error here: it arrives as a result with an empty user.
  if (!who->user.empty()) return Login{Login::kOK, *std::move(who)};
  auto banned = security::AuthFailed(ctx, ip);
  // Two questions in one value: whether the count worked, and, in `*banned`, whether the address
  // is now banned.
  if (!banned) return commerr::Fail(commerr::Trace(banned.error()));
  journal.warn(sid, fmt::format("Incorrect authentication data{}. Client IP: "
                                "{}. Username: {}",
                                *banned ? " (banned)" : "", ip, user));
  return Login{*banned ? Login::kBanned : Login::kFailed, {}};
}

std::optional<std::string> DecodeSasl(const context::Context& ctx,
                                      const Journal& journal,
                                      std::string_view text) {
  text = uc::TrimSpace(text);
  // The alphabet comes from the text itself, so "+_8=" is read as URL-safe and then fails on its
  // "+".
  auto decoded = helpers::Base64Decode(text, helpers::Base64AlphabetOf(text));
  if (!decoded) {
    journal::Debug(
        ctx, commerr::Trace(commerr::New(fmt::format(
                 "illegal base64 data in the {}", journal.sasl_response))));
  }
  return decoded;
}

void LoggedIn(const Journal& journal, std::string_view sid, std::string_view ip,
              const util::AuthResult& who) {
  journal.info(
      sid, who.master.empty()
               ? fmt::format("User ({}) logged in from host ({})", who.user, ip)
               : fmt::format("Master-user ({}) logged in to mailbox ({}) from "
                             "host ({})",
                             who.master, who.user, ip));
}

}  // namespace vorn::connection
