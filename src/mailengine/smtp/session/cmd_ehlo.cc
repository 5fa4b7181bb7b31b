/*
 * Handles EHLO: stores the client's name and answers with the capabilities that fit the
 * connection's present state. It sets HeloHost, which AUTH and DATA require, and heloEhloGot,
 * which MAIL requires.
 */
#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/auth_mechs.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

// The capability list: AUTH only where credentials may travel, STARTTLS
// only on a plain connection with a certificate to offer.
Error Session::cmdEhlo(const Context& ctx, const std::string& params) {
  std::string_view name = uc::TrimSpace(params);
  if (name.empty()) return syntaxError();
  if (helpers::HasC0Control(name)) {
    Reply("501 Syntax: EHLO hostname");
    return ErrContinue;
  }
  HeloHost = std::string(name);
  const auto& settings = vornsettings::FromContext(ctx);
  auto limit = settings.Srv.MsgSizeLimit.Get(ctx);
  if (!limit) return commerr::Trace(limit.error());
  std::string auth;
  if (TLS || !AuthNeedTLS)
    auth = fmt::format("250-AUTH {}\r\n", AuthMechNames());
  std::string starttls = !TLS && sslAvailable ? "250-STARTTLS\r\n" : "";
  auto server = settings.Srv.ServerName.Get(ctx);
  if (!server) return commerr::Trace(server.error());
  // Each line but the last has a hyphen after the code, so PIPELINING has to stay last; auth and
  // starttls bring their own line ends and leave no gap when empty. A limit of 10 is shown as SIZE
  // 10485760.
  Reply(
      fmt::format("250-{}\r\n250-8BITMIME\r\n250-SIZE {}\r\n{}{}250 PIPELINING",
                  *server, *limit * 1048576, auth, starttls));
  heloEhloGot = true;
  return ErrContinue;
}

}  // namespace vorn::smtp::session
