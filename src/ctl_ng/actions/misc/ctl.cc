#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/misc/misc.h"
#include "plugins/misc/misc.h"

namespace vorn::ctl_ng::actions::misc {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(
      ctx, "misc_ctl", std::move(params),
      [&](const std::string& sub_action, Params fields) {
        auto found = fields.find("PluginName");
        const std::string name = found == fields.end() ? "" : found->second;
        return ::vorn::misc::Web(ctx, name, sub_action, std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::misc
