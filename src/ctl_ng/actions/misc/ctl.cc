/*
 * Passes a tool's console request on to the plugin named by "PluginName", through the shared
 * PluginCtl.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/misc/misc.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/misc/misc.h"

namespace vorn::ctl_ng::actions::misc {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(
      ctx, "misc_ctl", std::move(params),
      [&](const std::string& sub_action, Params fields) {
        // Copied out first, because the same call moves `fields` away; the name also stays among
        // them for the plugin.
        const std::string name = tools::Posted(fields, "PluginName");
        return ::vorn::misc::Web(ctx, name, sub_action, std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::misc
