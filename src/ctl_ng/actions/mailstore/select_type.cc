/*
 * Shows the page that starts adding a storage: the provider plugins are listed by description, and
 * the chosen one is sent on to "edit_mail_storage" as "storage_type" together with "idx" 0.
 */
#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/mailstorage/plugin_settings.h"

namespace vorn::ctl_ng::actions::mailstore {

tk::Result SelectType(const Context& ctx, structs::Session*, Params) {
  auto plugins = mailstorage::GetProviderPluginNamesDesc(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  return macros::Block(
      "/ctl", {.Title = "Выбор типа добавляемого хранилища"},
      tools::TypeChoice("Тип хранилища", "edit_mail_storage", "storage_type",
                        {{"idx", "0"}}, *plugins));
}

}  // namespace vorn::ctl_ng::actions::mailstore
