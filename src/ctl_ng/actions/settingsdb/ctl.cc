/*
 * Routes a console request to the open settings database: Ctl takes the instance name out of the
 * params, and PluginCtl calls back with the sub-action and the remaining fields for Web to answer.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/tools/tools.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::ctl_ng::actions::settingsdb {

tk::Result Ctl(const Context& ctx, structs::Session*, Params params) {
  // Both are checked before the plugin is called; the plugin gets neither
  // among its fields.
  for (const char* key : {"sub_action", "PluginName"}) {
    if (!params.contains(key)) {
      return tools::TracedServerError(
          ctx, tools::PopFromMap(key, std::move(params)).error());
    }
  }
  // extract gives an empty node when the key is absent, and calling mapped() on that is undefined;
  // the loop above rules it out.
  std::string instance = params.extract("PluginName").mapped();
  return PluginCtl(
      ctx, "settingsdb_ctl", std::move(params),
      [&](const std::string& sub_action,
          Params fields) -> commerr::Result<std::any> {
        auto db = vorntypes::CtxValues(ctx).Settings;
        if (!db) {
          return commerr::Fail(
              commerr::Trace(commerr::New("no settings database")));
        }
        return db->Web(ctx, instance, sub_action, std::move(fields));
      });
}

}  // namespace vorn::ctl_ng::actions::settingsdb
