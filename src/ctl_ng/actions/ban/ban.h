// The client addresses banned for failed logins, with a button that lifts
// each ban.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::ban {

using context::Context;
using elements::Params;
using structs::Session;

// "banned_ips": lifts the bans that have expired, then lists the others in
// the order they were banned.
tk::Result ListPage(const Context& ctx, Session* session, Params params);
// "unban_ip": lifts the ban of the posted "ip" when that address is on the
// banned list (any other value touches no setting), then shows the list.
tk::Result UnBan(const Context& ctx, Session* session, Params params);

}  // namespace vorn::ctl_ng::actions::ban
