#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(ctx, "mailstor_ctl", std::move(params),
                   [&](const std::string& sub_action, Params fields) {
                     return mailstorage::Web(
                         ctx, tools::Posted(fields, "PluginName"),
                         tools::Posted(fields, "MailDomain"), sub_action,
                         fields);
                   });
}

}  // namespace vorn::ctl_ng::actions::mailstore
