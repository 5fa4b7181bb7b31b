// The page functions of the table Actions, one family per source file.
#pragma once

#include "plugin_userdb_jsonfile/web/frame.h"

namespace vorn::plugin_userdb_jsonfile::web {

// All the functions here share this signature, so one can be handed on as the page to show next: a
// refused redirect form goes back to its form page, a saved one to the list. `params` comes by
// value because a handler may move the posted form into that next page.
tk::Result pageMain(const Context& ctx, LoadedJson& db, FormParams params);

// Users (users.cc).
tk::Result pageUserList(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result pageAddUser(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result handleSaveNewUser(const Context& ctx, LoadedJson& db,
                             FormParams params);
tk::Result pageEditUser(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result handleUpdateUser(const Context& ctx, LoadedJson& db,
                            FormParams params);
tk::Result pageResetUserPassword(const Context& ctx, LoadedJson& db,
                                 FormParams params);
tk::Result handleSaveNewPassword(const Context& ctx, LoadedJson& db,
                                 FormParams params);
tk::Result handleDeleteUser(const Context& ctx, LoadedJson& db,
                            FormParams params);

// Redirects (redirects.cc).
tk::Result pageRedirectList(const Context& ctx, LoadedJson& db,
                            FormParams params);
// Serves the first, empty form and also the one shown again after a refusal: the fields take
// whatever `params` holds.
tk::Result pageAddRedirect(const Context& ctx, LoadedJson& db,
                           FormParams params);
// Appends a redirect under a new rid once the form has passed.
tk::Result handleSaveNewRedirect(const Context& ctx, LoadedJson& db,
                                 FormParams params);
// Needs "rid"; without a match the list is shown instead of a form.
tk::Result pageEditRedirect(const Context& ctx, LoadedJson& db,
                            FormParams params);
// Replaces name, address and destinations together, so the form must post all three; the rid stays
// as it is.
tk::Result handleUpdateRedirect(const Context& ctx, LoadedJson& db,
                                FormParams params);
// Needs only "rid". The list comes back whether or not such a redirect was there.
tk::Result handleDeleteRedirect(const Context& ctx, LoadedJson& db,
                                FormParams params);

// Groups (groups.cc).
tk::Result pageGroupList(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result pageAddGroup(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result handleSaveNewGroup(const Context& ctx, LoadedJson& db,
                              FormParams params);
tk::Result pageEditGroup(const Context& ctx, LoadedJson& db, FormParams params);
tk::Result handleUpdateGroup(const Context& ctx, LoadedJson& db,
                             FormParams params);
tk::Result handleDeleteGroup(const Context& ctx, LoadedJson& db,
                             FormParams params);

// The members of a group (members.cc).
tk::Result pageGroupMembers(const Context& ctx, LoadedJson& db,
                            FormParams params);
tk::Result handleDeleteUserFromGroup(const Context& ctx, LoadedJson& db,
                                     FormParams params);
tk::Result handleAddUserToGroup(const Context& ctx, LoadedJson& db,
                                FormParams params);
tk::Result handleDeleteGroupFromGroup(const Context& ctx, LoadedJson& db,
                                      FormParams params);
tk::Result handleAddGroupToGroup(const Context& ctx, LoadedJson& db,
                                 FormParams params);

}  // namespace vorn::plugin_userdb_jsonfile::web
