/*
 * Serves the queue plugins' own pages by handing PluginCtl a callback that forwards each
 * sub-action to smtpqueue::Web.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::smtp_queue {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(
      ctx, "smtp_queue_ctl", std::move(params),
      [&](const std::string& sub_action, Params fields) {
        // Kept as a separate string because `fields` is moved away in the next call.
        const std::string name = tools::Posted(fields, "PluginName");
        return smtpqueue::Web(ctx, name, sub_action, std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
