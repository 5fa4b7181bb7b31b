/*
 * Routes the "userdb_ctl" action to the web pages of one provider, found by its plugin and source.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  return PluginCtl(
      ctx, "userdb_ctl", std::move(params),
      [&](const std::string& sub_action, Params fields) {
        // Both values are copied out first because fields is moved away in the call below.
        const std::string plugin = tools::Posted(fields, "PluginName");
        const std::string source = tools::Posted(fields, "SourceID");
        return vorn::userdb::Web(ctx, plugin, source, sub_action,
                                 std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::userdb
