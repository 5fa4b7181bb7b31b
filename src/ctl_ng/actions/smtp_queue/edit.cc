#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/smtpqueue/smtpqueue.h"

namespace vorn::ctl_ng::actions::smtp_queue {
namespace {

struct Form {
  std::string name;
  std::string desc;
  vorntypes::SettingsDesc settings;
};

commerr::Result<Form> NewForm(const Context& ctx, const Params& params) {
  Form form{.name = tools::Posted(params, "queue_type")};
  auto desc = smtpqueue::GetQueueDesc(ctx, form.name);
  if (!desc) return commerr::Fail(desc.error());
  form.desc = *desc;
  auto settings = smtpqueue::GetEmptyQueueSettings(ctx, form.name);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

commerr::Result<Form> CurrentForm(const Context& ctx,
                                  vorntypes::SmtpQueuePlugin& queue) {
  Form form;
  auto name = queue.GetName(ctx);
  if (!name) return commerr::Fail(name.error());
  form.name = *name;
  auto desc = queue.GetDesc(ctx);
  if (!desc) return commerr::Fail(desc.error());
  form.desc = *desc;
  auto settings = smtpqueue::LoadQueueSettings(ctx, form.name);
  if (!settings) return commerr::Fail(settings.error());
  form.settings = *std::move(settings);
  return form;
}

}  // namespace

tk::Result Edit(const Context& ctx, structs::Session*, Params params) {
  auto queue = smtpqueue::GetQueueNoOpen(ctx);
  if (!queue) return tools::TracedServerError(ctx, queue.error());
  const bool is_new = !tools::Posted(params, "new").empty() || !*queue;
  auto form = is_new ? NewForm(ctx, params) : CurrentForm(ctx, **queue);
  if (!form) return tools::TracedServerError(ctx, form.error());
  const bool can_change =
      !is_new &&
      vorntypes::CtxValues(ctx).Plugins->SmtpQueuePluginCount(ctx) > 1;
  return tools::RestartSettingsPage(
      ctx, params,
      {.title = is_new ? "Параметры новой очереди SMTP"
                       : "Редактирование параметров очереди SMTP",
       .back_action = "smtp_queue",
       .type_label = "Тип очереди",
       .plugin_name = form->name,
       .desc = form->desc,
       .settings = form->settings,
       .save_action = "save_smtp_queue",
       .change_action = can_change ? "smtp_queue_type" : "",
       .change_label = "Сменить тип обработчика"});
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
