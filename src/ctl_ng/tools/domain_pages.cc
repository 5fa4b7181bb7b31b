/*
 * Builds the table and form pieces of pages that keep a setting per mail domain, and checks a
 * domain against the storage bindings. The row buttons, the fixed row and the drop-down post the
 * domain under the same name, "mail_domain", so these pieces must be renamed together.
 */
#include "ctl_ng/tools/domain_pages.h"

#include <fmt/format.h>

#include <algorithm>

#include "ctl_ng/tools/plugin_pages.h"
#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "panelkit/tk/inputs.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::tools {

commerr::Error CheckLocalDomain(const context::Context& ctx,
                                const std::string& domain) {
  auto domains = mailstorage::GetLocalDomains(ctx);
  // A failed read of the bindings is passed on, so that it is not taken for an unknown domain.
  if (!domains) return commerr::Trace(domains.error());
  // The match is byte for byte: "Example.test" does not match a binding stored as "example.test".
  if (std::find(domains->begin(), domains->end(), domain) == domains->end()) {
    // A value longer than any domain may be a whole post: not copied here.
    return commerr::Trace(commerr::New(
        commerr::Longer(domain, commerr::kDomainLength)
            ? std::string("a value too long for a domain is not a local domain")
            : fmt::format("domain {} is not a local domain", domain)));
  }
  return {};
}

El HeadedTable(const std::vector<std::string>& headings, std::vector<El> rows) {
  std::vector<El> cells;
  for (const std::string& heading : headings) {
    cells.push_back(
        elements::Th({{"scope", "col"}}, {elements::Text(heading)}));
  }
  return elements::Table({{"class", "table"}},
                         {elements::Thead({elements::Tr(std::move(cells))}),
                          elements::Tbody(std::move(rows))});
}

El DomainButtons(const std::string& domain, const std::string& action,
                 const std::string& label, const std::string& delete_action,
                 const std::string& warn) {
  const tk::Menu menu = tk::NewMenu("/ctl");
  // Shared by both buttons, so that changing and deleting act on the same domain.
  const Params fields = {{"mail_domain", domain}};
  return elements::Div(
      {{"class", "btn-group"}, {"role", "group"}},
      {menu.Item(action, label, "btn btn-outline-secondary btn-sm", fields),
       menu.ConfirmedMenuItem(delete_action, "Удалить",
                              "btn btn-outline-danger btn-sm", warn, fields)});
}

El FixedDomainRow(const std::string& domain) {
  // The text is only for reading; the hidden field is what gets posted.
  return LabelRow("Домен",
                  elements::Group({elements::Text(domain),
                                   tk::Hidden("mail_domain", domain)}));
}

El DomainChoiceRow(const std::vector<std::string>& domains,
                   const std::string& chosen) {
  tk::Rows rows;
  for (const std::string& domain : domains) {
    // The domain is both label and posted value. If `chosen` is not among `domains`, no row is
    // marked.
    rows.push_back({domain, domain, domain == chosen ? "selected" : ""});
  }
  return LabelRow("Домен", tk::BsSelect("mail_domain", rows));
}

}  // namespace vorn::ctl_ng::tools
