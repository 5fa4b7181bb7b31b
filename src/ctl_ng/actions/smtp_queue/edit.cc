/*
 * Prepares the settings form for the SMTP queue, for a newly picked plugin or for the one already
 * configured, and passes it to the shared restart page. Both cases fill the same form through
 * FillPlugin and differ in where the description and settings come from. Save also calls Edit to
 * show a refused form again, with "err_msg" added to the posted values.
 */
#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::smtp_queue {

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  auto queue = smtpqueue::GetQueueNoOpen(ctx);
  if (!queue) return tools::TracedServerError(ctx, queue.error());
  // With no queue configured the form counts as new even if "new" was not posted, so the branches
  // that use *queue never meet a null one.
  const bool is_new = !tools::Posted(params, "new").empty() || !*queue;
  tools::RestartForm form{
      .title = is_new ? "Параметры новой очереди SMTP"
                      : "Редактирование параметров очереди SMTP",
      .back_action = "smtp_queue",
      .type_label = "Тип очереди",
      .save_action = "save_smtp_queue",
  };
  commerr::Error err;
  if (is_new) {
    err = tools::FillPlugin(tools::Posted(params, "queue_type"),
                            {.desc =
                                 [&](const std::string& name) {
                                   return smtpqueue::GetQueueDesc(ctx, name);
                                 },
                             .settings =
                                 [&](const std::string& name) {
                                   return smtpqueue::GetEmptyQueueSettings(
                                       ctx, name);
                                 }},
                            &form);
  } else if (auto name = (*queue)->GetName(ctx); !name) {
    err = name.error();
  } else {
    err = tools::FillPlugin(
        *name,
        {.desc = [&](const std::string&) { return (*queue)->GetDesc(ctx); },
         .settings =
             [&](const std::string& name) {
               return smtpqueue::LoadQueueSettings(ctx, name);
             }},
        &form);
    // Offered from two plugins up: with one, the type page would have nothing else to choose.
    if (vorntypes::CtxValues(ctx).Plugins->SmtpQueuePluginCount(ctx) > 1) {
      form.change_action = "smtp_queue_type";
      form.change_label = "Сменить тип обработчика";
    }
  }
  if (err) return tools::TracedServerError(ctx, err);
  return tools::RestartSettingsPage(ctx, params, form);
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
