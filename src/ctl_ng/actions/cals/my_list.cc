/*
 * Shows the calendars of the session's user in the session's domain, with buttons for properties,
 * access and deletion, and a side form for creating one. It takes nothing from the posted values,
 * so other actions can end here with empty params.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {

namespace E = elements;

tk::Result MyList(const Context& ctx, Session* session, Params) {
  auto calendars =
      mailstorage::GetUserCalendars(ctx, session->Domain, session->User);
  if (!calendars) return tools::TracedServerError(ctx, calendars.error());
  std::string path = tools::ConsolePath(*session);
  tk::Menu menu(path);
  El content;
  if (calendars->empty()) {
    content = Empty("Календари отсутствуют");
  } else {
    std::vector<El> rows;
    for (const vorntypes::Calendar& cal : *calendars) {
      // The id and name come from the stored calendar, under the keys that CalId and CalName read
      // back. A calendar with Id 7 posts cal_id "7", which the next page parses to 7 again. The
      // same set serves all three buttons of the row.
      Params carried = {{"cal_id", std::to_string(cal.Id)},
                        {"cal_name", cal.Name},
                        {"mail_domain", session->Domain}};
      rows.push_back(E::Tr(
          {E::Td({E::Text(cal.Name)}),
           E::Td(
               {E::Div({{"class", "btn-group"}, {"role", "group"}},
                       {menu.Item("cals_update_calendar_page", "Свойства",
                                  "btn btn-outline-secondary btn-sm", carried),
                        menu.Item("cals_edit_access", "Редактировать доступ",
                                  "btn btn-outline-secondary btn-sm", carried),
                        menu.ConfirmedMenuItem(
                            "cals_delete_calendar", "Удалить",
                            "btn btn-outline-danger btn-sm",
                            fmt::format("Удалить календарь {} ?", cal.Name),
                            carried)})})}));
    }
    content = CentredTable({"Название", "Действие"}, std::move(rows));
  }
  // Built outside the branch above, so that a user with no calendars can still create the first.
  El create = menu.SmallInputItem(
      "cals_add_calendar_page", "название календаря", "cal_name", "Создать",
      "btn btn-outline-primary", {{"mail_domain", session->Domain}});
  // The same list serves both consoles; only the title depends on the path, with "/ctl" calling
  // the calendars shared and other paths calling them the user's own.
  return macros::Block(
      path,
      {.Title = path == "/ctl" ? "Общие календари" : "Мои календари",
       .Controls = {SideLine(*session, std::move(create))},
       .BackAction = tk::BackAction{.Action = "calendars"}},
      std::move(content));
}

}  // namespace vorn::ctl_ng::actions::cals
