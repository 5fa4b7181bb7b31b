// The user-database provider pages: the providers of the mail domains, each
// an instance of a user-database plugin with a name, a mail domain and
// settings, and the hand-off to the plugin's own pages. A provider is
// opened by its list position (from 1) and changed or removed by its
// source identifier.
#pragma once

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/error.h"

namespace vorn::ctl_ng::actions::userdb {

using context::Context;
using elements::Params;

// "userdb_providers": the providers, each opening its settings form; one
// that does not work says so (ProviderFault).
tk::Result ListPage(const Context& ctx, structs::Session* session,
                    Params params);
// The providers' list with `note` above it when not empty: what a save did
// beyond storing the settings.
tk::Result List(const Context& ctx, const std::string& note);
// The red alert of a provider that does not work, for `fault`.
elements::El FaultAlert(const std::string& fault);
// "add_userdb_provider": the choice of the plugin of a new provider.
tk::Result SelectType(const Context& ctx, structs::Session* session,
                      Params params);
// "edit_userdb_provider": the settings form of the provider at "idx", or of
// a new one of the plugin "provider_type" when "idx" is "0".
tk::Result Edit(const Context& ctx, structs::Session* session, Params params);
// "add_usedb_provider_settings": adds the provider "name" of "mail_domain".
tk::Result Add(const Context& ctx, structs::Session* session, Params params);
// "update_userdb_provider_settings": renames the provider "id" and stores
// its plugin settings; its mail domain never changes.
tk::Result Update(const Context& ctx, structs::Session* session, Params params);
// "delete_userdb_provider": removes a provider with its plugin settings.
tk::Result Delete(const Context& ctx, structs::Session* session, Params params);
// "userdb_ctl": a page of the plugin of the provider "SourceID".
tk::Result Ctl(const Context& ctx, structs::Session* session, Params params);

// Refuses a posted name or mail domain longer than any (commerr::RefuseLong):
// the form types neither back, and the save reads neither, past its bound.
commerr::Error RefuseLongNames(Params& params);

}  // namespace vorn::ctl_ng::actions::userdb
