// The tools page: the miscellaneous plugins and their own console pages.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::misc {

using context::Context;
using elements::Params;

// "misc": one row per tool plugin, or a notice that there is none.
tk::Result ListPage(const Context& ctx, structs::Session* session,
                    Params params);
// "edit_misc": the same list.
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "misc_ctl": a page of one tool plugin, named by "PluginName", which the
// plugin receives among its fields.
tk::Result Ctl(const Context& ctx, structs::Session* session, Params params);

}  // namespace vorn::ctl_ng::actions::misc
