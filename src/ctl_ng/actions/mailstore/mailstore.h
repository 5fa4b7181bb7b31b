// The mail-storage pages: which storage plugin keeps the mail of each local
// domain, with which settings, and the hand-off to the plugin's own pages.
// A binding is opened by its list position (from 1) and changed or removed
// by its domain.
#pragma once

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/error.h"

namespace vorn::ctl_ng::actions::mailstore {

using context::Context;
using elements::Params;

// "mail_storages": the bindings, each opening its settings form.
tk::Result ListPage(const Context& ctx, structs::Session* session,
                    Params params);
// "add_mail_storage": the choice of the plugin of a new binding.
tk::Result SelectType(const Context& ctx, structs::Session* session,
                      Params params);
// "edit_mail_storage": the settings form of the binding at "idx", or of a
// new one of the plugin "storage_type" when "idx" is "0".
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "add_mail_storage_settings": binds "mail_domain" to "plugin_name".
tk::Result Add(const Context& ctx, structs::Session* session, Params params);
// "update_mail_storage_settings": stores the plugin settings of a bound
// domain.
tk::Result Update(const Context& ctx, structs::Session* session, Params params);
// "delete_mail_storage": removes a binding with its plugin settings.
tk::Result Delete(const Context& ctx, structs::Session* session, Params params);
// "mailstor_ctl": a page of the storage plugin of "MailDomain".
tk::Result Ctl(const Context& ctx, structs::Session* session, Params params);

// Refuses a posted mail domain longer than any (commerr::RefuseLong): the
// form does not type it back, and the save does not read it, past its
// bound.
commerr::Error RefuseLongDomain(Params& params);

}  // namespace vorn::ctl_ng::actions::mailstore
