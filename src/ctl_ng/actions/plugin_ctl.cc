#include "ctl_ng/actions/actions.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::ctl_ng::actions {

tk::Result PluginCtl(const context::Context& ctx, const std::string& action,
                     elements::Params params, const PluginWeb& web) {
  // The fields that route to a plugin's page name a page, a plugin, a source
  // or a domain: a longer value names none, and is not copied on.
  for (const char* key :
       {"sub_action", "PluginName", "SourceID", "MailDomain"}) {
    if (commerr::Longer(tools::PostedRef(params, key), commerr::kNameLength)) {
      return tools::TracedServerError(
          ctx, commerr::Trace(commerr::New(action + ": " + key + " too long")));
    }
  }
  auto popped = tools::PopFromMap("sub_action", std::move(params));
  if (!popped) return tools::TracedServerError(ctx, popped.error());
  auto answer = web(popped->first, std::move(popped->second));
  if (!answer) return tools::TracedServerError(ctx, answer.error());
  const auto* page = std::any_cast<vorntypes::WebPage>(&*answer);
  if (!page || !*page) {
    return tools::TracedServerError(
        ctx, commerr::Trace(commerr::New(action + " returns invalid result")));
  }
  tk::Result result = **page;
  elements::El content = result.Block;
  return macros::Block("/ctl", std::move(result), std::move(content));
}

}  // namespace vorn::ctl_ng::actions
