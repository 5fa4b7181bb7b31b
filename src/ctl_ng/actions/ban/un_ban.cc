#include <algorithm>

#include "ctl_ng/actions/ban/ban.h"
#include "ctl_ng/tools/tools.h"
#include "security/security.h"

namespace vorn::ctl_ng::actions::ban {

tk::Result UnBan(const Context& ctx, Session* session, Params params) {
  // The address becomes part of a settings key: only a banned one, whose
  // key is its own ban time, is let that far.
  const std::string& ip = tools::PostedRef(params, "ip");
  auto banned = security::GetBannedIPs(ctx);
  if (!banned) return tools::TracedServerError(ctx, banned.error());
  if (std::ranges::find(*banned, ip) != banned->end()) {
    if (commerr::Error err = security::UnBanIP(ctx, ip)) {
      return tools::TracedServerError(ctx, err);
    }
  }
  return ListPage(ctx, session, std::move(params));
}

}  // namespace vorn::ctl_ng::actions::ban
