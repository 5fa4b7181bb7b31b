/*
 * Shows the banned addresses as a table in which each row has a button posting its address as "ip"
 * to "unban_ip". If the list cannot be read, the error page appears instead.
 */
#include "ctl_ng/actions/ban/ban.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "security/security.h"

namespace vorn::ctl_ng::actions::ban {

tk::Result ListPage(const Context& ctx, Session*, Params) {
  // Expired bans are lifted inside this call, so merely viewing the page can write settings.
  auto banned = security::GetBannedIPs(ctx);
  if (!banned) return tools::TracedServerError(ctx, banned.error());
  return macros::Block(
      "/ctl", {.Title = "Заблокированные IP"},
      tools::ValueRows({.Heading = "IP",
                        .Class = "table-striped",
                        .Button = "Разблокировать",
                        .Action = "unban_ip",
                        .Field = "ip",
                        .Empty = "Нет заблокированных адресов IP"},
                       *banned));
}

}  // namespace vorn::ctl_ng::actions::ban
