/*
 * Lists the local domains that have a DKIM key, sorted by name, with the TXT text of each and
 * buttons to make the key anew or delete it. Save and Delete end on this page after they succeed.
 * Domains without a key are left out of the table, and their absence is what brings up the button
 * for adding one.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ctl_ng/actions/dkim/dkim.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/tools.h"
#include "dkim/dkim.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::actions::dkim {

namespace keys = ::vorn::dkim;

tk::Result ListPage(const Context& ctx, structs::Session*, Params) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return tools::TracedServerError(ctx, domains.error());
  std::sort(domains->begin(), domains->end());

  std::vector<elements::El> rows;
  for (const std::string& domain : *domains) {
    auto txt = keys::GetDnsTxt(ctx, domain);
    if (!txt) {
      // Having no key is an ordinary state and only skips the row; another error fails the page,
      // so a partial table is not shown as the full one.
      if (commerr::Is(txt.error(), keys::ErrNoDkimKeyForDomain)) continue;
      return tools::TracedServerError(ctx, txt.error());
    }
    rows.push_back(elements::Tr(
        {elements::Td({elements::Text(domain)}),
         elements::Td(
             {elements::Tag("small", {{"style", "word-break: break-all;"}},
                            {elements::Text(*txt)})}),
         elements::Td({tools::DomainButtons(
             domain, "dkim_genkey", "Пересоздать", "delete_dkim_key",
             fmt::format("Удалить DKIM домена {} ?", domain))})}));
  }

  tk::Result result{.Title = "Ключи DKIM"};
  // Each skipped domain leaves the table one row short: 3 domains with 2 keys give 2 < 3 and the
  // button appears. With no domains at all 0 < 0 is false. The count must be taken before rows is
  // moved into the table.
  if (rows.size() < domains->size()) {
    result.Controls.push_back(macros::MenuLine(tk::NewMenu("/ctl").Item(
        "dkim_genkey", "Добавить ключ DKIM",
        "btn btn-outline-primary btn-sm btn-block", {})));
  }
  elements::El content =
      rows.empty()
          ? tools::Notice("Нет существующих ключей DKIM")
          : tools::HeadedTable({"Домен", "TXT-запись для зоны DNS", "Действие"},
                               std::move(rows));
  return macros::Block("/ctl", std::move(result), std::move(content));
}

}  // namespace vorn::ctl_ng::actions::dkim
