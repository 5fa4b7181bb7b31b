/*
 * Lists the migrating domains with their virtual domain, mailbox count and buttons to edit or
 * delete. The local domains are read and sorted, then getEnabledDomains narrows them down and
 * reads each one's settings. Save and Delete end by calling ListPage, so it also serves as their
 * success page. The migration mode is checked before any domain is read.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ctl_ng/actions/migrate/migrate.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/domain_pages.h"
#include "ctl_ng/tools/tools.h"
#include "migration/migration.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"

namespace vorn::ctl_ng::actions::migrate {
namespace {

struct migratingDom {
  std::string domain;
  std::string virtualDom;
  int64_t localMboxCnt = 0;
};

// The migrating ones of `domains`, in their order.
commerr::Result<std::vector<migratingDom>> getEnabledDomains(
    const Context& ctx, const std::vector<std::string>& domains) {
  std::vector<migratingDom> migrating;
  for (const std::string& domain : domains) {
    if (!migration::EnabledForDom(ctx, domain)) continue;
    auto virtual_domain = migration::VirtualDomByDom(ctx, domain);
    // One unreadable setting fails the whole list, and ListPage then shows an error page instead
    // of a table with a row missing.
    if (!virtual_domain) return commerr::Fail(virtual_domain.error());
    auto count = migration::CountLocalEmails(ctx, domain);
    if (!count) return commerr::Fail(count.error());
    migrating.push_back({domain, *virtual_domain, *count});
  }
  return migrating;
}

}  // namespace

tk::Result ListPage(const Context& ctx, structs::Session*, Params) {
  if (!migration::Enabled(ctx)) {
    return macros::Block("/ctl", {.Title = "Ошибка"},
                         tools::Error("Режим миграции выключен"));
  }
  auto domains = mailstorage::GetLocalDomains(ctx);
  if (!domains) return tools::TracedServerError(ctx, domains.error());
  // Sorting before the filter is enough, since getEnabledDomains keeps the order it is given.
  std::sort(domains->begin(), domains->end());
  auto migrating = getEnabledDomains(ctx, *domains);
  if (!migrating) return tools::TracedServerError(ctx, migrating.error());

  tk::Result result{.Title = "Домены в режиме миграции"};
  // The button appears only while some local domain is free. With 3 local domains and 2 migrating
  // it is shown; with 3 and 3 it is not, because the form it opens would fail for want of a domain
  // to offer.
  if (migrating->size() < domains->size()) {
    result.Controls.push_back(macros::MenuLine(tk::NewMenu("/ctl").Item(
        "migration_edit", "Добавить домен",
        "btn btn-outline-primary btn-sm btn-block", {{"add", "true"}})));
  }
  // `result` already holds the add button, so the empty page still offers a way to start the first
  // migration.
  if (migrating->empty()) {
    return macros::Block("/ctl", std::move(result),
                         tools::Notice("Нет настроенных параметров миграции"));
  }
  std::vector<elements::El> rows;
  for (const migratingDom& dom : *migrating) {
    rows.push_back(elements::Tr(
        {elements::Td({elements::Text(dom.domain)}),
         elements::Td({elements::Text(dom.virtualDom)}),
         elements::Td({elements::Text(std::to_string(dom.localMboxCnt))}),
         elements::Td({tools::DomainButtons(
             dom.domain, "migration_edit", "Параметры", "migration_delete",
             fmt::format("Удалить параметры миграции домена {} ?",
                         dom.domain))})}));
  }
  return macros::Block(
      "/ctl", std::move(result),
      tools::HeadedTable({"Домен", "Виртуальный домен",
                          "Количество локальных ящиков", "Действие"},
                         std::move(rows)));
}

}  // namespace vorn::ctl_ng::actions::migrate
