/*
 * Finds miscellaneous plugins through the pool in the context values, either one by name to run
 * its page or all of them as a list. Both ways check that the object really has the MiscPlugin
 * interface before handing it on.
 */
#include "plugins/misc/misc.h"

#include "lib/commerr/commerr.h"
#include "lib/vorntypes/ctxvalues.h"

namespace vorn::misc {
namespace {

commerr::Error Unsupported() {
  return commerr::Trace(commerr::New("unsupported plugin interface"));
}

commerr::Result<std::shared_ptr<vorntypes::MiscPlugin>> getPlugin(
    const context::Context& ctx, const std::string& name) {
  auto plugin =
      vorntypes::CtxValues(ctx).Plugins->Get(ctx, name, vorntypes::kMisc);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // The pool returns the general plugin type, so being registered under the right kind is not
  // enough; the cast gives null if the interface does not match.
  auto misc = std::dynamic_pointer_cast<vorntypes::MiscPlugin>(*plugin);
  if (!misc) return commerr::Fail(Unsupported());
  return misc;
}

}  // namespace

commerr::Result<std::any> Web(const context::Context& ctx,
                              const std::string& name,
                              const std::string& action,
                              vorntypes::FormParams values) {
  auto plugin = getPlugin(ctx, name);
  // Returned without another Trace, as getPlugin has already added one.
  if (!plugin) return commerr::Fail(plugin.error());
  return (*plugin)->Web(ctx, "", action, std::move(values));
}

commerr::Result<std::vector<std::shared_ptr<vorntypes::MiscPlugin>>>
GetMiscList(const context::Context& ctx) {
  auto all = vorntypes::CtxValues(ctx).Plugins->GetAll(ctx, vorntypes::kMisc);
  if (!all) return commerr::Fail(commerr::Trace(all.error()));
  std::vector<std::shared_ptr<vorntypes::MiscPlugin>> out;
  for (const auto& plugin : *all) {
    auto misc = std::dynamic_pointer_cast<vorntypes::MiscPlugin>(plugin);
    // One plugin with the wrong interface fails the whole list; it is not skipped.
    if (!misc) return commerr::Fail(Unsupported());
    out.push_back(std::move(misc));
  }
  return out;
}

}  // namespace vorn::misc
