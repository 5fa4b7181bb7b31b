// The console's vocabulary: the action tables of both consoles, the
// dispatch into them and the hand-off to a plugin's own pages.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/commerr.h"

namespace vorn::ctl_ng::actions {

using Table = std::map<std::string, actFunc>;

// Both are filled before main() runs and only read afterwards; tests put
// pages of their own in before they serve requests.
// The administrator's console ("/ctl").
extern Table List;
// The users' console ("/user_ctl"). Names it shares with List run the same
// page function, except "main".
extern Table UserList;

// Runs `action` of List with `session`'s Domain set to the posted
// "mail_domain" (empty when missing); an unknown action fails with
// "no such action".
commerr::Result<tk::Result> Do(const context::Context& ctx,
                               structs::Session* session,
                               const std::string& action,
                               elements::Params params);
// The same over UserList, leaving Domain as the dispatcher set it.
commerr::Result<tk::Result> UserDo(const context::Context& ctx,
                                   structs::Session* session,
                                   const std::string& action,
                                   elements::Params params);

// A plugin's console page: its answer is a vorntypes::WebPage, or a failure.
using PluginWeb = std::function<commerr::Result<std::any>(
    const std::string& sub_action, elements::Params params)>;

// The "_ctl" actions: takes "sub_action" out of `params`, runs the plugin's
// page through `web` with it and the other fields, and shows the page
// finished with macros::Block under "/ctl". A failure, or an answer that is
// no page ("<action> returns invalid result"), shows the error page, and so
// does a routing field ("sub_action", "PluginName", "SourceID",
// "MailDomain") longer than any name, before it is read.
tk::Result PluginCtl(const context::Context& ctx, const std::string& action,
                     elements::Params params, const PluginWeb& web);

}  // namespace vorn::ctl_ng::actions
