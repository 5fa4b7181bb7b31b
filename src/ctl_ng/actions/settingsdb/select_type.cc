/*
 * Offers the known settings-database plugins as a choice; the picked one goes to edit_settingsdb
 * as settingsdb_type with new set to true, so that Edit shows an empty form even while a database
 * is open.
 */
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/plugin_pages.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/settingsdb/settingsdb.h"

namespace vorn::ctl_ng::actions::settingsdb {

tk::Result SelectType(const Context& ctx, structs::Session*, Params) {
  auto plugins = ::vorn::settingsdb::GetSettingsDbPluginNamesDesc(ctx);
  if (!plugins) return tools::TracedServerError(ctx, plugins.error());
  return macros::Block(
      "/ctl", {.Title = "Выбор типа БД параметров"},
      tools::TypeChoice("Тип БД параметров", "edit_settingsdb",
                        "settingsdb_type", {{"new", "true"}}, *plugins));
}

}  // namespace vorn::ctl_ng::actions::settingsdb
