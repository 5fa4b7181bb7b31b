/*
 * Lists the mail-storage bindings, each with a button that opens its settings form and, where the
 * plugin has pages of its own, a second one leading to them. Adding, updating and deleting a
 * binding end on this page when they succeed.
 */
#include <string>

#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {

tk::Result ListPage(const Context& ctx, structs::Session*, Params) {
  auto storages = mailstorage::GetStorageList(ctx);
  if (!storages) return tools::TracedServerError(ctx, storages.error());

  tk::Menu menu = tk::NewMenu("/ctl");
  tk::Result result{
      .Title = "Хранилища почты",
      .Controls = {macros::MenuLine(
          menu.Item("add_mail_storage", "Добавить хранилище",
                    "btn btn-outline-primary btn-sm btn-block", {}))},
  };
  // The button for adding a storage is already in result, so it stays on the page when there is
  // nothing to list.
  if (storages->empty()) {
    return macros::Block(
        "/ctl", std::move(result),
        tools::Notice("Нет существующих хранилищ почты"));
  }
  std::vector<elements::El> rows;
  // The row's position goes out as "idx" plus one: the first binding sends "1", since "0" asks
  // Edit for a new binding. Edit subtracts the one again, so this list and GetStorageByIdx must
  // keep the same order.
  for (size_t i = 0; i < storages->size(); ++i) {
    const auto& storage = (*storages)[i];
    std::vector<elements::El> cells = {tools::Cell(
        "col-6",
        {menu.Button("edit_mail_storage",
                     elements::Markupf("<b>{}</b> <sub>({})</sub>",
                                       storage.MailDomain, storage.PluginDesc),
                     "btn btn-outline-secondary btn-block",
                     {{"idx", std::to_string(i + 1)}})})};
    // A plugin without web pages gets a row of one cell. The field names "MailDomain" and
    // "PluginName" are the ones Ctl reads, unlike the "mail_domain" and "plugin_name" of the
    // settings form.
    if (mailstorage::StorageWebExists(ctx, storage.PluginName)) {
      cells.push_back(tools::Cell(
          "col-3", {menu.Item("mailstor_ctl", "Панель управления",
                              "btn btn-outline-success btn-block",
                              {{"sub_action", "main"},
                               {"MailDomain", storage.MailDomain},
                               {"PluginName", storage.PluginName}})}));
    }
    rows.push_back(elements::Tr(std::move(cells)));
  }
  return macros::Block("/ctl", std::move(result),
                       tools::ContentTable(std::move(rows)));
}

}  // namespace vorn::ctl_ng::actions::mailstore
