/*
 * Shows the configured SMTP queue with buttons to its settings and its plugin's own pages, or a
 * notice and a "new queue" button when there is none. Save also ends here once the restart call
 * has succeeded, passing empty params, which this page does not read.
 */
#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/menu.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::smtp_queue {

tk::Result Page(const Context& ctx, structs::Session*, Params) {
  auto queue = smtpqueue::GetQueueNoOpen(ctx);
  if (!queue) return tools::TracedServerError(ctx, queue.error());
  tk::Menu menu = tk::NewMenu("/ctl");
  tk::Result result{.Title = "Очередь SMTP"};
  // A successful lookup can still hold no queue. This case has to return before the calls below,
  // which go through the pointer.
  if (!*queue) {
    result.Controls.push_back(macros::MenuLine(
        menu.Item("smtp_queue_type", "Новая очередь",
                  "btn btn-outline-primary btn-sm btn-block", {})));
    return macros::Block("/ctl", std::move(result),
                         tools::Notice("Очередь SMTP ещё не настроена"));
  }
  auto desc = (*queue)->GetDesc(ctx);
  if (!desc) return tools::TracedServerError(ctx, desc.error());
  auto name = (*queue)->GetName(ctx);
  if (!name) return tools::TracedServerError(ctx, name.error());

  std::vector<elements::El> cells = {tools::Cell(
      "col-6", {menu.Button("edit_smtp_queue",
                            elements::Markupf(
                                "Изменить параметры  <sub>({})</sub>", *desc),
                            "btn btn-outline-secondary btn-block", {})})};
  // A plugin without web pages gets no second button. The name sent as "PluginName" tells the
  // "smtp_queue_ctl" action which plugin to open.
  if ((*queue)->WebExists(ctx)) {
    cells.push_back(tools::Cell(
        "col-3", {menu.Item("smtp_queue_ctl", "Панель управления",
                            "btn btn-outline-success btn-block",
                            {{"sub_action", "main"}, {"PluginName", *name}})}));
  }
  return macros::Block("/ctl", std::move(result),
                       tools::ContentTable({elements::Tr(std::move(cells))}));
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
