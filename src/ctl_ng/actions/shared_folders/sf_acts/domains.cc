/*
 * Lets the administrator choose a mail domain and passes the choice to "sf_folder_list" in the
 * "mail_domain" field. The posted parameters are not used, since no position in a folder tree
 * exists yet.
 */
#include "ctl_ng/actions/shared_folders/sf_acts/sf_acts.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

tk::Result Domains(const Context& ctx, Session* session, Params) {
  auto domains = mailstorage::GetDomainsHaveSharedFolders(ctx);
  // A failed lookup becomes an error page, which keeps it distinct from the case of no domains,
  // where the page has a title and no drop list.
  if (!domains) return ctl_ng::tools::TracedServerError(ctx, domains.error());
  std::string path = ctl_ng::tools::ConsolePath(*session);
  elements::El content;
  if (!domains->empty()) {
    tk::Rows rows;
    for (const std::string& domain : *domains) {
      // Only the first domain is preselected, as `rows` is still empty when its row is built.
      rows.push_back({domain, domain, rows.empty() ? "selected" : ""});
    }
    content = ctl_ng::tools::ContentTable({ctl_ng::tools::LabelRow(
        "Почтовый домен",
        tk::Menu(path).DropListItem(
            "sf_folder_list", "", "mail_domain", "Далее",
            "btn btn-outline-primary btn-block", {{"base_dir", ""}}, rows))});
  }
  return macros::Block(path, {.Title = "Общие папки для домена"},
                       std::move(content));
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
