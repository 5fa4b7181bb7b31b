#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/misc/misc.h"
#include "plugins/misc/misc.h"

namespace vorn::ctl_ng::actions::misc {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(ctx, "misc_ctl", std::move(params),
                   [&](const std::string& sub_action, Params fields) {
                     auto name = fields.find("PluginName");
                     return ::vorn::misc::Web(
                         ctx, name == fields.end() ? "" : name->second,
                         sub_action, fields);
                   });
}

}  // namespace vorn::ctl_ng::actions::misc
