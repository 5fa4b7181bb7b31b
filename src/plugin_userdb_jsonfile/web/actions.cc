/*
 * Builds the table that leads from the name of an action to the function that answers it. Each
 * entry wraps a plain page or handler function in a callable of one common type, which passes the
 * loaded database and the posted fields through and packs the result for the console.
 */
#include <memory>

#include "plugin_userdb_jsonfile/web/pages.h"
#include "plugin_userdb_jsonfile/web/web.h"

namespace vorn::plugin_userdb_jsonfile::web {
namespace {

// A table entry: the page's result as the console expects it.
PageFunc asWebPage(tk::Result (*page)(const Context&, LoadedJson&,
                                      FormParams)) {
  // The lambda holds just the function pointer. The database goes through by reference, so changes
  // made by a handler stay in the caller's copy; the fields are moved, since the page owns its
  // map.
  return [page](const Context& ctx, LoadedJson& db, FormParams params) {
    return std::any(vorntypes::WebPage(
        std::make_shared<tk::Result>(page(ctx, db, std::move(params)))));
  };
}

}  // namespace

// The keys are the names posted as "sub_action": BackTo with "main" relies on the first entry, so
// renaming a key means changing the buttons and forms that name it.
PageTable Actions() {
  return {
      {"main", asWebPage(pageMain)},
      {"user_list", asWebPage(pageUserList)},
      {"add_user", asWebPage(pageAddUser)},
      {"save_new_user", asWebPage(handleSaveNewUser)},
      {"edit_user", asWebPage(pageEditUser)},
      {"update_user", asWebPage(handleUpdateUser)},
      {"reset_user_password", asWebPage(pageResetUserPassword)},
      {"save_new_password", asWebPage(handleSaveNewPassword)},
      {"delete_user", asWebPage(handleDeleteUser)},
      {"group_list", asWebPage(pageGroupList)},
      {"add_group", asWebPage(pageAddGroup)},
      {"save_new_group", asWebPage(handleSaveNewGroup)},
      {"edit_group", asWebPage(pageEditGroup)},
      {"delete_group", asWebPage(handleDeleteGroup)},
      {"update_group", asWebPage(handleUpdateGroup)},
      {"group_members", asWebPage(pageGroupMembers)},
      {"delete_member_user_from_group", asWebPage(handleDeleteUserFromGroup)},
      {"delete_member_group_from_group", asWebPage(handleDeleteGroupFromGroup)},
      {"add_user_to_group", asWebPage(handleAddUserToGroup)},
      {"add_group_to_group", asWebPage(handleAddGroupToGroup)},
      {"redirect_list", asWebPage(pageRedirectList)},
      {"add_redirect", asWebPage(pageAddRedirect)},
      {"save_new_redirect", asWebPage(handleSaveNewRedirect)},
      {"edit_redirect", asWebPage(pageEditRedirect)},
      {"update_redirect", asWebPage(handleUpdateRedirect)},
      {"delete_redirect", asWebPage(handleDeleteRedirect)},
  };
}

}  // namespace vorn::plugin_userdb_jsonfile::web
