/*
 * Builds the list of plugin objects on the first call and returns that same list on later ones, so
 * each generation of the server registers the same objects again.
 */
#include "main/registry.h"

#include "plugin_mailstorage_maildir/maildir_storage.h"
#include "plugin_mailstorage_maildir/mbox/web.h"
#include "plugin_settingsdb_sqlite/sqlite_settings_db.h"
#include "plugin_smtpqueue_sqlitefiles/sqlitefiles_q.h"
#include "plugin_smtpqueue_sqlitefiles/web.h"
#include "plugin_userdb_jsonfile/json_userdb.h"
#include "plugin_userdb_jsonfile/web/web.h"
#include "plugin_userdb_ldap/ldap_userdb.h"

namespace vorn::main {

const std::vector<std::shared_ptr<vorntypes::Plugin>>& Registry() {
  // A function-local static is initialised once even when threads race here. The vector is never
  // deleted, so static destruction at exit doesn't destroy the plugins under a thread still using
  // them.
  static const auto* registry =
      new std::vector<std::shared_ptr<vorntypes::Plugin>>{
          plugin_settingsdb_sqlite::NewSqliteSettingsDb(),
          std::make_shared<plugin_smtpqueue_sqlitefiles::sqlitefilesQ>(
              plugin_smtpqueue_sqlitefiles::WebActions()),
          std::make_shared<plugin_mailstorage_maildir::maildirStorage>(
              plugin_mailstorage_maildir::mbox::WebActions()),
          std::make_shared<plugin_userdb_jsonfile::jsonUserDB>(
              plugin_userdb_jsonfile::web::Actions()),
          std::make_shared<plugin_userdb_ldap::ldapUserDB>(),
      };
  return *registry;
}

}  // namespace vorn::main
