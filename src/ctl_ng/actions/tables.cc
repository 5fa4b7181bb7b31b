/*
 * Builds the two tables that map an action name to its handler: List for the administrator's pages
 * and UserList for a mailbox user's. The keys are the strings that pages put in their buttons,
 * back actions and hidden "action" fields, so a key and the pages that send it have to change
 * together. UserList names a few handlers itself and takes the rest from List. Both are filled
 * during static initialisation, List first.
 */
#include "ctl_ng/actions/actions.h"
#include "ctl_ng/actions/ban/ban.h"
#include "ctl_ng/actions/cals/cals.h"
#include "ctl_ng/actions/dashboard/dashboard.h"
#include "ctl_ng/actions/dkim/dkim.h"
#include "ctl_ng/actions/global_rules/global_rules.h"
#include "ctl_ng/actions/mailstore/mailstore.h"
#include "ctl_ng/actions/migrate/migrate.h"
#include "ctl_ng/actions/misc/misc.h"
#include "ctl_ng/actions/profile/profile.h"
#include "ctl_ng/actions/settings/settings.h"
#include "ctl_ng/actions/settingsdb/settingsdb.h"
#include "ctl_ng/actions/shared_folders/sf_acts/sf_acts.h"
#include "ctl_ng/actions/smtp_acl/smtp_acl.h"
#include "ctl_ng/actions/smtp_queue/smtp_queue.h"
#include "ctl_ng/actions/user_rules/user_rules.h"
#include "ctl_ng/actions/userdb/userdb.h"

namespace vorn::ctl_ng::actions {
namespace {

namespace sf_acts = shared_folders::sf_acts;

// Nothing at compile time ties these strings to the pages that send them. For example, the user
// database form posts "add_usedb_provider_settings" for a new provider and
// "update_userdb_provider_settings" for an existing one, and each must stand here letter for
// letter to be found. A key written twice would still build, and the map would keep just one of
// its handlers.
Table AdminTable() {
  // The rule pages come as a set of handlers returned by a call, so the set is fetched once and
  // its members are copied into the entries. The call runs during static initialisation, so it
  // must not depend on globals of other source files that are themselves initialised dynamically.
  const rule_pages::Pages global = global_rules::Pages();
  return {
      {"main", dashboard::Page},
      {"settings", settings::Page},
      {"update_settings", settings::Update},
      {"dkim", dkim::ListPage},
      {"dkim_genkey", dkim::GenPage},
      {"save_dkim_key", dkim::Save},
      {"delete_dkim_key", dkim::Delete},
      {"ips_whitelist", smtp_acl::WhiteListIPs},
      {"senders_whitelist", smtp_acl::WhiteListEmails},
      {"ips_blacklist", smtp_acl::BlackListIPs},
      {"senders_blacklist", smtp_acl::BlackListEmails},
      {"whitelist_ip", smtp_acl::WhitelistIP},
      {"unwhitelist_ip", smtp_acl::UnWhitelistIP},
      {"whitelist_sender", smtp_acl::WhitelistEmail},
      {"unwhitelist_sender", smtp_acl::UnWhitelistEmail},
      {"blacklist_ip", smtp_acl::BlacklistIP},
      {"unblacklist_ip", smtp_acl::UnBlacklistIP},
      {"blacklist_sender", smtp_acl::BlacklistEmail},
      {"unblacklist_sender", smtp_acl::UnBlacklistEmail},
      {"banned_ips", ban::ListPage},
      {"unban_ip", ban::UnBan},
      {"userdb_providers", userdb::ListPage},
      {"add_userdb_provider", userdb::SelectType},
      {"edit_userdb_provider", userdb::Edit},
      {"add_usedb_provider_settings", userdb::Add},
      {"update_userdb_provider_settings", userdb::Update},
      {"delete_userdb_provider", userdb::Delete},
      {"userdb_ctl", userdb::Ctl},
      {"mail_storages", mailstore::ListPage},
      {"add_mail_storage", mailstore::SelectType},
      {"edit_mail_storage", mailstore::Edit},
      {"add_mail_storage_settings", mailstore::Add},
      {"update_mail_storage_settings", mailstore::Update},
      {"delete_mail_storage", mailstore::Delete},
      {"mailstor_ctl", mailstore::Ctl},
      {"global_rules_domains", global_rules::SelectDom},
      {"global_rules", global.ListPage},
      {"global_rule_edit", global.Edit},
      {"global_rule_edit_process", global.EditProcess},
      {"global_rule_delete", global.Delete},
      {"global_rule_move", global.Move},
      {"shared_folder_domains", sf_acts::Domains},
      {"sf_folder_list", sf_acts::FolderList},
      {"sf_add_folder_page", sf_acts::AddFolderPage},
      {"sf_add_folder", sf_acts::HandleAddFolder},
      {"sf_edit_folder", sf_acts::EditFolder},
      {"sf_delete_folder", sf_acts::HandleDeleteFolder},
      {"sf_email_access", sf_acts::EmailAccess},
      {"sf_group_access", sf_acts::GroupAccess},
      {"sf_delete_email_access", sf_acts::HandleDeleteEmailAccess},
      {"sf_add_email_access", sf_acts::HandleAddEmailAccess},
      {"sf_delete_group_access", sf_acts::HandleDeleteGroupAccess},
      {"sf_add_group_access", sf_acts::HandleAddGroupAccess},
      {"smtp_queue", smtp_queue::Page},
      {"smtp_queue_type", smtp_queue::SelectType},
      {"edit_smtp_queue", smtp_queue::Edit},
      {"save_smtp_queue", smtp_queue::Save},
      {"smtp_queue_ctl", smtp_queue::Ctl},
      {"settingsdb", settingsdb::Page},
      {"settingsdb_type", settingsdb::SelectType},
      {"edit_settingsdb", settingsdb::Edit},
      {"save_settingsdb", settingsdb::Save},
      {"settingsdb_ctl", settingsdb::Ctl},
      {"misc", misc::ListPage},
      {"edit_misc", misc::Edit},
      {"misc_ctl", misc::Ctl},
      {"migration", migrate::ListPage},
      {"migration_edit", migrate::Edit},
      {"migration_delete", migrate::Delete},
      {"migration_save", migrate::Save},
      {"calendars", cals::Calendars},
      {"cals_domains", cals::Domains},
      {"cals_settings", cals::Settings},
      {"cals_settings_update", cals::SettingsUpdate},
      {"cals_my_list", cals::MyList},
      {"cals_add_calendar", cals::AddCalendar},
      {"cals_delete_calendar", cals::DeleteCalendar},
      {"cals_add_calendar_page", cals::AddCalendarPage},
      {"cals_update_calendar_page", cals::UpdateCalendarPage},
      {"cals_update_calendar", cals::UpdateCalendar},
      {"cals_edit_access", cals::EditAccess},
      {"cals_email_access", cals::EmailAccess},
      {"cals_add_email_access", cals::AddEmailAccess},
      {"cals_add_email_access_menu", cals::AddEmailAccessMenu},
      {"cals_update_email_access_perm", cals::UpdateAccessEmailPermissions},
      {"cals_delete_email_access", cals::DeleteEmailAccess},
      {"cals_group_access", cals::GroupAccess},
      {"cals_add_group_access_menu", cals::AddGroupAccessMenu},
      {"cals_add_group_access", cals::AddGroupAccess},
      {"cals_delete_group_access", cals::DeleteGroupAccess},
      {"cals_update_group_access_perm", cals::UpdateAccessGroupPermissions},
  };
}

// A name can lead to a different page here than in List: "main" is profile::Page for a user and
// dashboard::Page for the administrator. "cals_shared_list" exists in this table alone. The loop
// leaves out "shared_folder_domains", "cals_domains" and "cals_settings", so those names stay with
// the administrator.
Table UserTable() {
  // Fetched during static initialisation too, before there is any session; the user is known only
  // when a page is run.
  const rule_pages::Pages user = user_rules::Pages();
  Table table = {
      {"main", profile::Page},
      {"rules", user.ListPage},
      {"rule_edit", user.Edit},
      {"rule_edit_process", user.EditProcess},
      {"rule_delete", user.Delete},
      {"rule_move", user.Move},
      {"cals_shared_list", cals::SharedList},
  };
  // The shared folders and the calendars run the administrator's pages.
  for (const char* name : {
           "sf_folder_list",
           "sf_add_folder_page",
           "sf_add_folder",
           "sf_edit_folder",
           "sf_delete_folder",
           "sf_email_access",
           "sf_group_access",
           "sf_delete_email_access",
           "sf_add_email_access",
           "sf_delete_group_access",
           "sf_add_group_access",
           "calendars",
           "cals_settings_update",
           "cals_my_list",
           "cals_add_calendar",
           "cals_delete_calendar",
           "cals_add_calendar_page",
           "cals_update_calendar_page",
           "cals_update_calendar",
           "cals_edit_access",
           "cals_email_access",
           "cals_add_email_access",
           "cals_add_email_access_menu",
           "cals_update_email_access_perm",
           "cals_delete_email_access",
           "cals_group_access",
           "cals_add_group_access_menu",
           "cals_add_group_access",
           "cals_delete_group_access",
           "cals_update_group_access_perm",
       }) {
    // The handler is the same one the administrator's table holds, so a change to it shows in
    // both. at() throws for a name that List lacks, and an exception during static initialisation
    // ends the program, so an entry renamed in AdminTable must be renamed in this loop too.
    // emplace() leaves an existing key alone: a name already set above would keep its user
    // handler.
    table.emplace(name, List.at(name));
  }
  return table;
}

}  // namespace

// Built in this order: UserList copies entries of List.
Table List = AdminTable();
// Variables of one source file are initialised in the order of their definitions, so placing this
// above List would look names up in a table not yet constructed. The entries are copies: a later
// change to List does not reach UserList.
Table UserList = UserTable();

}  // namespace vorn::ctl_ng::actions
