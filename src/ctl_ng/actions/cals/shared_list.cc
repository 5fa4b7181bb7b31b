/*
 * Lists the calendars that others share with the session's user, with owner and permission, as a
 * table without any buttons.
 */
#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/userdb/groups.h"

namespace vorn::ctl_ng::actions::cals {

namespace E = elements;

tk::Result SharedList(const Context& ctx, Session* session, Params) {
  // The groups are read first because the search for shared calendars takes them together with the
  // user. If they cannot be read the page fails, and no partial list is shown.
  auto groups = userdb::GetUserGroups(ctx, session->User);
  if (!groups) return tools::TracedServerError(ctx, groups.error());
  auto calendars = mailstorage::GetSharedCalendars(ctx, session->Domain,
                                                   session->User, *groups, 0);
  if (!calendars) return tools::TracedServerError(ctx, calendars.error());
  El content;
  // With nothing shared, content stays a default El and the page is left with its title and back
  // button.
  if (!calendars->empty()) {
    std::vector<El> rows;
    for (const vorntypes::SharedCalendar& cal : *calendars) {
      rows.push_back(E::Tr(
          {E::Td({E::Text(cal.Name)}), E::Td({E::Text(cal.Owner)}),
           E::Td(
               {E::Text(vorntypes::GetCalsPermissionDesc(cal.Permissions))})}));
    }
    content = CentredTable({"Название", "Владелец", "Доступ"}, std::move(rows));
  }
  return macros::Block("/user_ctl",
                       {.Title = "Доступные мне",
                        .BackAction = tk::BackAction{.Action = "calendars"}},
                       std::move(content));
}

}  // namespace vorn::ctl_ng::actions::cals
