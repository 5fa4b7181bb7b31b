#include <fmt/format.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornsettings/settings.h"
#include "mailengine/smtp/session/session.h"

namespace vorn::session {

// Any non-empty name is accepted.
Error Session::cmdHelo(const Context& ctx, const std::string& params) {
  std::string_view name = uc::TrimSpace(params);
  if (name.empty()) return syntaxError();
  HeloHost = std::string(name);
  auto server = vornsettings::FromContext(ctx).Srv.ServerName.Get(ctx);
  if (!server) return commerr::Trace(server.error());
  Reply(fmt::format("250 {}", *server));
  heloEhloGot = true;
  return ErrContinue;
}

}  // namespace vorn::session
