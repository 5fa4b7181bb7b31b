#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "mailengine/connection/login.h"
#include "mailengine/imap/session/session.h"
#include "plugins/userdb/userdb.h"

namespace vorn::imap::session {
namespace {

// A quoted string loses only its quoting: its contents are the credential
// as written. An atom loses the quote marks some clients put around it.
std::string Credential(std::string_view token) {
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
    return std::string(token.substr(1, token.size() - 2));
  auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  while (!token.empty() && quote(token.front())) token.remove_prefix(1);
  while (!token.empty() && quote(token.back())) token.remove_suffix(1);
  return std::string(token);
}

}  // namespace

bool Session::refusePlaintext(std::string_view tag) {
  if (TLS || !AuthNeedTLS) return false;
  Reply("* BAD Plaintext authentication not allowed without SSL/TLS");
  Reply(
      fmt::format("{} NO Plaintext authentication not allowed without "
                  "SSL/TLS",
                  tag));
  return true;
}

void Session::loggedIn(std::string_view tag) {
  Reply(fmt::format("* CAPABILITY {}", CapabilityLine()));
  Reply(fmt::format("{} OK Logged in.", tag));
  connection::LoggedIn(kJournal, Sid, SenderIP, {authID, masterUser});
}

// One attempt per connection: a failed login ends it. A mailbox that
// cannot be opened, or a user database that cannot be read, fails no
// login, and the client may try again.
Error Session::cmdLogin(const Context& ctx, const Params& p) {
  const std::string& tag = p.at("tag");
  if (refusePlaintext(tag)) return ErrContinue;
  Error result = authLogin(ctx, *this, Credential(p.at("user")),
                           Credential(p.at("passwd")), &userdb::Auth,
                           &userdb::UserByEmail, tag);
  if (LoginUnavailable(result)) return ErrContinue;
  if (!commerr::Is(result, ErrAuthOK)) return ErrLogout;
  loggedIn(tag);
  return ErrContinue;
}

}  // namespace vorn::imap::session
