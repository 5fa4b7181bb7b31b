// The page functions of the table Actions, one family per source file.
#pragma once

#include "plugin_userdb_jsonfile/web/frame.h"

namespace vorn::jsonudb::web {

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

}  // namespace vorn::jsonudb::web
