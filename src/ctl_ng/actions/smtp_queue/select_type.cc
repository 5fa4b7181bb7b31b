/*
 * Lists the available queue plugins and sends the chosen one to "edit_smtp_queue" as "queue_type".
 */
#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::smtp_queue {

tk::Result SelectType(const Context& ctx, structs::Session*, Params) {
  auto plugins = smtpqueue::GetSmtpQueuePluginNamesDesc(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  // The extra "new" field makes Edit open the chosen plugin's empty settings even while another
  // queue is configured.
  return macros::Block(
      "/ctl", {.Title = "Выбор типа очереди SMTP"},
      tools::TypeChoice("Тип обработчика очереди SMTP", "edit_smtp_queue",
                        "queue_type", {{"new", "true"}}, *plugins));
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
