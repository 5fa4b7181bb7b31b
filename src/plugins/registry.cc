/*
 * Holds the compiled-in plugin objects and registers them in a fresh pool. LoadPlugins asks each
 * plugin for its name and kind, checks that the four required kinds are present, and only then
 * initialises the pool. The plugin objects are shared between pools, while the pool is new on each
 * load.
 */
#include "plugins/registry.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_mailstorage_maildir/mbox/web.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/web.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/web/web.h"
#include "plugin_userdb_ldap/ldap_userdb.h"
#include "types/plugin_pool.h"

namespace vorn::plugins {

const std::vector<std::shared_ptr<vorntypes::Plugin>>& Registry() {
  // Built on the first call and deliberately never deleted, so the plugins are not destroyed at
  // exit and the returned reference stays valid.
  static const auto* registry =
      new std::vector<std::shared_ptr<vorntypes::Plugin>>{
          queuepg::NewSqliteSettingsDb(),
          std::make_shared<queuelite::sqlitefilesQ>(queuelite::WebActions()),
          std::make_shared<mdir::maildirStorage>(mdir::mbox::WebActions()),
          std::make_shared<jsonudb::jsonUserDB>(jsonudb::web::Actions()),
          std::make_shared<ldapudb::ldapUserDB>(),
      };
  return *registry;
}

commerr::Error LoadPlugins(
    const context::Context& ctx,
    const std::vector<std::shared_ptr<vorntypes::Plugin>>& registry) {
  auto pool = std::make_shared<types::PluginPool>();
  // Set before the plugins are asked anything, so the calls below already run with the new pool.
  // It also stays in place if a check fails.
  vorntypes::CtxValues(ctx).Plugins = pool;
  for (const auto& plugin : registry) {
    auto name = plugin->GetName(ctx);
    if (!name) {
      journal::Debug(ctx, fmt::format("get plugin name error: {}",
                                      commerr::Trace(name.error()).Text()));
      // A plugin that cannot give its name or kind is left out and loading goes on; it becomes
      // fatal only if a required kind then has no plugin.
      continue;
    }
    auto kind = plugin->GetPType(ctx);
    if (!kind) {
      journal::Debug(ctx, fmt::format("get plugin type error: {}",
                                      commerr::Trace(kind.error()).Text()));
      continue;
    }
    pool->Set(ctx, *name, *kind, plugin);
  }
  // Checked in a fixed order, so with several kinds missing the first one is reported. All checks
  // precede Init, so nothing is initialised for an incomplete set.
  if (pool->UserDBPluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsUserDBNotLoadedAny;
  }
  if (pool->MailstoragePluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsMailstorageNotLoadedAny;
  }
  if (pool->SmtpQueuePluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsSmtpQueueNotLoadedAny;
  }
  if (pool->SettingsDbPluginCount(ctx) == 0) {
    return vornerrors::ErrPluginsSettingsDbNotLoadedAny;
  }
  pool->Init(ctx);
  return {};
}

}  // namespace vorn::plugins
