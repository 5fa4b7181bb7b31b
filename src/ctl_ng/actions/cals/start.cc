/*
 * Holds the entry pages of the calendar section: a menu that depends on the console, and the
 * choice of a mail domain that leads on to that domain's calendar list.
 */
#include "ctl_ng/actions/cals/pieces.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {

namespace E = elements;

// The console path picks the entries: "/ctl" gets the settings and the domain choice, other paths
// the user's own and shared lists. The posted params are handed on to each link.
tk::Result Calendars(const Context&, Session* session, Params params) {
  std::string path = tools::ConsolePath(*session);
  std::vector<std::pair<std::string, std::string>> entries;
  if (path == "/ctl") {
    entries = {{"cals_settings", "Общие настройки"},
               {"cals_domains", "Общие календари"}};
  } else {
    entries = {{"cals_my_list", "Мои календари"},
               {"cals_shared_list", "Доступные мне"}};
  }
  return macros::Block(path, {.Title = "Календари"},
                       LinkList(path, entries, params));
}

tk::Result Domains(const Context& ctx, Session* session, Params) {
  auto domains = mailstorage::GetDomainsSupportsCalendars(ctx);
  if (!domains) return tools::TracedServerError(ctx, domains.error());
  std::string path = tools::ConsolePath(*session);
  El content;
  if (!domains->empty()) {
    tk::Rows rows;
    for (const std::string& domain : *domains) {
      // Only the first domain is marked, as rows is still empty when its mark is worked out.
      rows.push_back({domain, domain, rows.empty() ? "selected" : ""});
    }
    // The choice is posted as "mail_domain". MyList reads session->Domain and not its params, so
    // the choice counts only once the session's Domain has been set from it.
    content =
        CentredTable({}, {E::Tr({E::Td({E::Text("Почтовый домен")}),
                                 E::Td({tk::Menu(path).DropListItem(
                                     "cals_my_list", "", "mail_domain", "Далее",
                                     "btn btn-outline-primary", {}, rows)})})});
  }
  return macros::Block(path,
                       {.Title = "Общие календари для домена",
                        .BackAction = tk::BackAction{.Action = "calendars"}},
                       std::move(content));
}

}  // namespace vorn::ctl_ng::actions::cals
