// The pages of the four SMTP access lists: the client addresses or networks
// and the envelope senders or patterns, each on a white and a black list.
// Each page lists its entries, each with a button that removes it, and
// offers a small form that adds one; every change answers with its list.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::smtp_acl {

using context::Context;
using elements::Params;
using structs::Session;

// The list pages: "ips_whitelist", "ips_blacklist", "senders_whitelist",
// "senders_blacklist".
tk::Result WhiteListIPs(const Context& ctx, Session* session, Params params);
tk::Result BlackListIPs(const Context& ctx, Session* session, Params params);
tk::Result WhiteListEmails(const Context& ctx, Session* session, Params params);
tk::Result BlackListEmails(const Context& ctx, Session* session, Params params);

// Adding the posted "ip" or "email" moves it onto the list from the
// opposite list of its kind; removing takes it off. An empty value, or
// removing a value that is not listed, changes nothing.
tk::Result WhitelistIP(const Context& ctx, Session* session, Params params);
tk::Result UnWhitelistIP(const Context& ctx, Session* session, Params params);
tk::Result BlacklistIP(const Context& ctx, Session* session, Params params);
tk::Result UnBlacklistIP(const Context& ctx, Session* session, Params params);
tk::Result WhitelistEmail(const Context& ctx, Session* session, Params params);
tk::Result UnWhitelistEmail(const Context& ctx, Session* session,
                            Params params);
tk::Result BlacklistEmail(const Context& ctx, Session* session, Params params);
tk::Result UnBlacklistEmail(const Context& ctx, Session* session,
                            Params params);

}  // namespace vorn::ctl_ng::actions::smtp_acl
