/*
 * Shows the drop-down list of local mail domains from which the global rules of one are opened,
 * with the choice carried in "mail_domain" to the action "global_rules". Pages falls back to it
 * when the session has no domain. With no local domains a notice takes the place of the list.
 */
#include "ctl_ng/actions/global_rules/global_rules.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::actions::global_rules {

tk::Result SelectDom(const context::Context& ctx, structs::Session*,
                     elements::Params) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return tools::TracedServerError(ctx, domains.error());
  const tk::Result page{.Title = "Управление правилами для следующего домена"};
  // An empty choice would post no domain at all.
  if (domains->empty()) {
    return macros::Block("/ctl", page, tools::Notice(kNoDomain));
  }
  tk::Rows rows;
  for (const std::string& domain : *domains) {
    // rows is still empty only for the first domain, so of a.com and b.com just a.com is marked
    // "selected".
    rows.push_back({domain, domain, rows.empty() ? "selected" : ""});
  }
  elements::El row = elements::Tr(
      {elements::Tag("td", {{"class", "col-2"}},
                     {elements::Text("Почтовый домен")}),
       elements::Tag("td", {{"class", "col-3"}},
                     {tk::NewMenu("/ctl").DropListItem(
                         "global_rules", "", "mail_domain", "Далее",
                         "btn btn-outline-primary btn-block", {}, rows)})});
  return macros::Block(
      "/ctl", page,
      elements::Table({{"class", "table w-auto"},
                       {"style", "margin-left: auto; margin-right: auto;"}},
                      {elements::Tbody({std::move(row)})}));
}

}  // namespace vorn::ctl_ng::actions::global_rules
