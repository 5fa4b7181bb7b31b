// The settings-database pages: which settings-database plugin holds the
// server's settings, and with which parameters. The choice lives in the
// system record; saving it restarts the server into it.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::settingsdb {

using context::Context;
using elements::Params;

// "settingsdb": the open database, or the type choice when none is open.
tk::Result Page(const Context& ctx, structs::Session* session, Params params);
// "settingsdb_type": the choice of the plugin; also the first-run page.
tk::Result SelectType(const Context& ctx, structs::Session* session,
                      Params params);
// "edit_settingsdb": the settings form of a new or of the open database.
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "save_settingsdb": records the choice and asks for a restart.
tk::Result Save(const Context& ctx, structs::Session* session, Params params);
// "settingsdb_ctl": a page of the open plugin's own console.
tk::Result Ctl(const Context& ctx, structs::Session* session, Params params);

// The confirmation after a save.
tk::Result newParamsSaved();

}  // namespace vorn::ctl_ng::actions::settingsdb
