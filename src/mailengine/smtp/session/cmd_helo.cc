#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/strings.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::smtp::session {

// Any non-empty name without control characters is accepted: the name
// goes into the Received header of each message.
Error Session::cmdHelo(const Context& ctx, const std::string& params) {
  std::string_view name = uc::TrimSpace(params);
  if (name.empty()) return syntaxError();
  if (helpers::HasC0Control(name)) {
    Reply("501 Syntax: HELO hostname");
    return ErrContinue;
  }
  HeloHost = std::string(name);
  auto server = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server) return commerr::Trace(server.error());
  Reply(fmt::format("250 {}", *server));
  heloEhloGot = true;
  return ErrContinue;
}

}  // namespace vorn::smtp::session
