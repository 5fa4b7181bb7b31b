#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/tools/params_constructor.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/vornfuncs/smtp_queue.h"
#include "plugins/smtpqueue/smtpqueue.h"
#include "util/restart.h"

namespace vorn::ctl_ng::actions::smtp_queue {
namespace {

// Stores the settings of `name` and chooses it; a password posted empty
// for the configured plugin keeps the stored one.
commerr::Error SaveQueue(const Context& ctx, const std::string& name,
                         Params options) {
  auto chosen = vornfuncs::GetSmtpQueue(ctx);
  if (!chosen) return chosen.error();
  if (*chosen && (*chosen)->PluginName == name) {
    auto current = smtpqueue::LoadQueueSettings(ctx, name);
    if (!current) return current.error();
    tools::KeepPasswords(tools::Passwords(*current), &options);
  }
  return smtpqueue::SaveQueue(ctx, name, options);
}

// Whether `name` is the queue the server runs with.
bool IsChosen(const Context& ctx, const std::string& name) {
  auto chosen = vornfuncs::GetSmtpQueue(ctx);
  return chosen && *chosen && (*chosen)->PluginName == name;
}

}  // namespace

tk::Result Save(const Context& ctx, structs::Session* session, Params params) {
  auto popped = tools::PopFromMap("plugin_name", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto& [name, options] = *popped;
  if (commerr::Error err = SaveQueue(ctx, name, options)) {
    // A refused value comes back on its form, before any restart.
    if (auto refusal = commerr::RefusalText(err)) {
      options["err_msg"] = *refusal;
      if (!IsChosen(ctx, name)) {
        options["new"] = "true";
        options["queue_type"] = name;
      }
      return Edit(ctx, session, std::move(options));
    }
    return tools::TracedServerError(ctx, err);
  }
  if (commerr::Error err = util::Restart(ctx)) {
    return tools::TracedServerError(ctx, err);
  }
  return Page(ctx, session, {});
}

}  // namespace vorn::ctl_ng::actions::smtp_queue
