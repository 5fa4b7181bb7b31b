// The providers of the mail domains as the console manages them, and the
// plugin operations it reaches through them.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "lib/vorntypes/records.h"

namespace vorn::userdb {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::FormParams;
using vorntypes::UserDBProvider;

// The provider at position `idx` (from 0) of the list; a position outside
// it gives ErrNoUserDBWithIndex (untraced).
Result<UserDBProvider> GetProviderByIdx(const Context& ctx, int64_t idx);

// Whether some provider's name equals `name` exactly.
Result<bool> ProviderNameExists(const Context& ctx, const std::string& name);

// Stores the plugin's settings of a new source identifier and the new
// provider. A name in use fails with ErrPluginsUserDBProviderNameExists
// (untraced) before anything is stored. Not atomic: a failure keeps the
// steps made before it. `note`, when given, receives what the plugin says
// its save did beyond storing the settings (SetSettingsNoted).
Error CreateProvider(const Context& ctx, const std::string& name,
                     const std::string& mail_domain, bool use_in_gal,
                     const std::string& plugin_name, const FormParams& options,
                     std::string* note = nullptr);

// Stores the plugin's settings of `source_id`, then renames the provider
// and sets its UseInGal; the plugin's failure is returned unchanged. A
// source that is not a provider of this plugin fails as GetProviderOfPlugin
// does, and a rename to a name that another provider holds fails with
// ErrPluginsUserDBProviderNameExists (untraced); either way nothing is
// stored, so a forged identifier never reaches the plugin. Nor is the
// provider renamed when the plugin refuses its settings. The mail domain is
// not changed. `note` as for CreateProvider.
Error SaveProviderSettings(const Context& ctx, const std::string& name,
                           const std::string& mail_domain, bool use_in_gal,
                           const std::string& plugin_name,
                           const std::string& source_id,
                           const FormParams& options,
                           std::string* note = nullptr);

// The provider of `source_id` when its record names `plugin_name`:
// vornerrors::ErrUserDBNoSuchProvider for an identifier that is not listed,
// ErrNoSuchSourceID for one of another plugin (both untraced).
Result<UserDBProvider> GetProviderOfPlugin(const Context& ctx,
                                           const std::string& plugin_name,
                                           const std::string& source_id);

// Deletes the plugin's settings of `source_id` and then the provider, once
// GetProviderOfPlugin has found it; a refusal leaves both whole.
Error RemoveProvider(const Context& ctx, const std::string& plugin_name,
                     const std::string& source_id);

// Pass-through operations of the named plugin. The answers and failures of
// GetSettings, GetEmptySettings and Web come back unchanged; Web first
// refuses, traced, a source that GetProviderOfPlugin does not find.
Result<vorntypes::SettingsDesc> LoadProviderSettings(
    const Context& ctx, const std::string& plugin_name,
    const std::string& source_id);
Result<vorntypes::SettingsDesc> GetEmptyProviderSettings(
    const Context& ctx, const std::string& plugin_name);
Result<std::string> GetPoviderDesc(const Context& ctx,
                                   const std::string& plugin_name);
// (name, description) of every user-database plugin, sorted by name.
Result<std::vector<vorntypes::NameDesc>> GetProviderPluginNamesDesc(
    const Context& ctx);
// False (with a debug line) for a plugin that cannot be found.
bool ProviderWebExists(const Context& ctx, const std::string& plugin_name);
Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& source_id, const std::string& action,
                     FormParams params);

// Why the provider of `source_id` does not work, in the words of its
// plugin's "fault" action; "" while it works, and for a plugin that cannot
// tell.
std::string ProviderFault(const Context& ctx, const std::string& plugin_name,
                          const std::string& source_id);

// The plugin's "get_config" answer for the instance, unchanged.
Result<std::any> GetConfig(const Context& ctx, const std::string& plugin_name,
                           const std::string& source_id);
// The plugin's "get_ldap_connection_uris" answer for the instance.
Result<std::vector<std::string>> GetLdapConnectionUris(
    const Context& ctx, const std::string& plugin_name,
    const std::string& source_id);

}  // namespace vorn::userdb
