#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/restart_form.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/vornfuncs/smtp_queue.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::smtp_queue {
namespace {

// Whether `name` is the queue the server runs with.
bool IsChosen(const Context& ctx, const std::string& name) {
  auto chosen = vornfuncs::GetSmtpQueue(ctx);
  return chosen && *chosen && (*chosen)->PluginName == name;
}

// The settings of `name` as posted; a password posted empty for the
// configured plugin keeps the stored one.
commerr::Result<Params> Options(const Context& ctx, const std::string& name,
                                Params posted) {
  if (IsChosen(ctx, name)) {
    auto current = smtpqueue::LoadQueueSettings(ctx, name);
    if (!current) return commerr::Fail(current.error());
    tools::KeepPasswords(tools::Passwords(*current), &posted);
  }
  return posted;
}

// The form again, with the refusal and the values as typed.
tk::Result Refused(const Context& ctx, structs::Session* session,
                   const std::string& name, Params posted,
                   const std::string& refusal) {
  posted["err_msg"] = refusal;
  if (!IsChosen(ctx, name)) {
    posted["new"] = "true";
    posted["queue_type"] = name;
  }
  return Edit(ctx, session, std::move(posted));
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  auto popped = tools::PopFromMap("plugin_name", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto& [name, posted] = *popped;
  const bool confirmed = posted.erase(tools::kConfirmedField) > 0;
  // Refused by their lengths before the plugin reads any of them.
  auto form = smtpqueue::GetEmptyQueueSettings(ctx, name);
  if (!form) return tools::TracedServerError(ctx, form.error());
  if (commerr::Error long_value = tools::RefuseLongSettings(*form, &posted)) {
    return Refused(ctx, session, name, std::move(posted), long_value.Text());
  }
  auto options = Options(ctx, name, tools::SettingsFields(posted));
  if (!options) return tools::TracedServerError(ctx, options.error());
  // Checked before the restart is asked about, and again when the
  // confirmed settings come back: a refused value comes back on its form,
  // with nothing stored and no restart.
  commerr::Error err = smtpqueue::CheckQueue(ctx, name, *options);
  if (!err && !confirmed) {
    return tools::RestartConfirmPage(
        {.title = "Сохранение параметров очереди SMTP",
         .back_action = "edit_smtp_queue",
         .back_args = IsChosen(ctx, name)
                          ? Params{}
                          : Params{{"new", "true"}, {"queue_type", name}},
         .warning = "Параметры проверены: после сохранения сервер будет "
                    "перезапущен с этой очередью.",
         .plugin_name = name,
         .save_action = "save_smtp_queue",
         .submit = "Сохранить параметры",
         .submit_class = "btn btn-outline-success"},
        posted);
  }
  if (!err) err = smtpqueue::SaveQueue(ctx, name, *options);
  if (err) {
    if (auto refusal = commerr::RefusalText(err)) {
      return Refused(ctx, session, name, std::move(posted), *refusal);
    }
    return tools::TracedServerError(ctx, err);
  }
  if (commerr::Error err = util::Restart(ctx)) {
    return tools::TracedServerError(ctx, err);
  }
  return Page(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
