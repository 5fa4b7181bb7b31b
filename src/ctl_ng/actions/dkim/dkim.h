// The DKIM key pages: the signing key of each local mail domain is made,
// made anew and removed here, and the DNS TXT line that publishes it is
// shown. No page ever shows the private key.
#pragma once

#include "ctl_ng/actions/act_func.h"

namespace vorn::ctl_ng::actions::dkim {

using context::Context;
using elements::Params;

// "dkim": the keyed local domains in byte order with their TXT lines.
tk::Result ListPage(const Context& ctx, structs::Session* session,
                    Params params);
// "dkim_genkey": the key form of "mail_domain", which must have a key, or
// of a new key for a keyless local domain when none is posted.
tk::Result GenPage(const Context& ctx, structs::Session* session,
                   Params params);
// "save_dkim_key": makes a key of "bits" under "selector" for the local
// domain "mail_domain", replacing its former key.
tk::Result Save(const Context& ctx, structs::Session* session, Params params);
// "delete_dkim_key": removes the key of "mail_domain".
tk::Result Delete(const Context& ctx, structs::Session* session, Params params);

}  // namespace vorn::ctl_ng::actions::dkim
