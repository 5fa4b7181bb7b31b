/*
 * Opens the own pages of a storage plugin by giving PluginCtl a function that passes the
 * sub-action and the posted fields on to mailstorage::Web.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(
      ctx, "mailstor_ctl", std::move(params),
      [&](const std::string& sub_action, Params fields) {
        // Both names are taken out before the call below, which moves fields away.
        const std::string plugin = tools::Posted(fields, "PluginName");
        const std::string domain = tools::Posted(fields, "MailDomain");
        return mailstorage::Web(ctx, plugin, domain, sub_action,
                                std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::mailstore
