/*
 * Starts the adding of a provider: the known provider plugins and their descriptions become a
 * choice, and the chosen one goes to the settings form with idx "0", the mark of a new provider.
 */
#include "ctl_ng/actions/userdb/userdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/userdb/providers.h"

namespace vorn::ctl_ng::actions::userdb {

tk::Result SelectType(const Context& ctx, structs::Session*, Params) {
  auto plugins = vorn::userdb::GetProviderPluginNamesDesc(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  return macros::Block(
      "/ctl", {.Title = "Выбор типа добавляемого провайдера"},
      tools::TypeChoice("Тип провайдера", "edit_userdb_provider",
                        "provider_type", {{"idx", "0"}}, *plugins));
}

}  // namespace vorn::ctl_ng::actions::userdb
