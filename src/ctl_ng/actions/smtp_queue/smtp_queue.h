// The SMTP queue pages: which queue plugin keeps the server's outgoing and
// incoming mail, with which settings, and the hand-off to the plugin's own
// pages. The choice is server-wide; saving it restarts the server into it.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::smtp_queue {

using context::Context;
using elements::Params;

// "smtp_queue": the configured queue, or the offer to configure one.
tk::Result Page(const Context& ctx, structs::Session* session, Params params);
// "smtp_queue_type": the choice of the queue plugin.
tk::Result SelectType(const Context& ctx, structs::Session* session,
                      Params params);
// "edit_smtp_queue": the settings form of the configured queue, or, with
// "new", of the plugin "queue_type".
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "save_smtp_queue": stores the settings of "plugin_name", chooses it and
// asks for a restart.
tk::Result Save(const Context& ctx, structs::Session* session, Params params);
// "smtp_queue_ctl": a page of the queue plugin "PluginName".
tk::Result Ctl(const Context& ctx, structs::Session* session, Params params);

}  // namespace vorn::ctl_ng::actions::smtp_queue
