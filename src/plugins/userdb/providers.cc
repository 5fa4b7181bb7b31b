/*
 * Manages the provider records of the mail domains together with the settings their plugins keep
 * for them. The two are stored apart and joined by the source identifier, so creating, saving and
 * removing work in a set order: check first, then the plugin's settings, then the record.
 * GetProviderOfPlugin is the gate that ties an identifier to its plugin before a save, a removal
 * or a Web call. The remaining functions look the plugin up by name and pass its answer on.
 */
#include "plugins/userdb/providers.h"

#include "lib/helpers/uuid.h"
#include "lib/journal/journal.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/userdb/errors.h"
#include "plugins/userdb/lookup.h"

namespace vorn::userdb {

Result<UserDBProvider> GetProviderByIdx(const Context& ctx, int64_t idx) {
  auto all = vornfuncs::GetUserProviders(ctx);
  if (!all) return commerr::Fail(commerr::Trace(all.error()));
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index. With 3
  // providers, 0 to 2 pass and 3 fails, as does 0 on an empty list.
  if (idx < 0 || idx >= static_cast<int64_t>(all->size())) {
    return commerr::Fail(ErrNoUserDBWithIndex);
  }
  return std::move((*all)[static_cast<size_t>(idx)]);
}

Result<bool> ProviderNameExists(const Context& ctx, const std::string& name) {
  auto all = vornfuncs::GetUserProviders(ctx);
  if (!all) return commerr::Fail(commerr::Trace(all.error()));
  for (const auto& provider : *all) {
    if (provider.Name == name) return true;
  }
  return false;
}

Error CreateProvider(const Context& ctx, const std::string& name,
                     const std::string& mail_domain, bool use_in_gal,
                     const std::string& plugin_name, const FormParams& options,
                     std::string* note) {
  // The name is checked before an identifier is made or the plugin is called, so a duplicate costs
  // no stored state.
  auto exists = ProviderNameExists(ctx, name);
  if (!exists) return commerr::Trace(exists.error());
  if (*exists) return ErrPluginsUserDBProviderNameExists;
  // 32 lower-case hexadecimal digits of a random version-4 UUID.
  auto source_id = helpers::NewUUIDHex();
  if (!source_id) return commerr::Trace(source_id.error());
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Trace(plugin.error());
  // The plugin goes first because it may refuse the options; the record is written only after it
  // accepts, so no provider gets listed with settings its plugin turned down.
  auto noted = (*plugin)->SetSettingsNoted(ctx, *source_id, options);
  if (!noted) return commerr::Trace(noted.error());
  // The description is copied into the record as it reads at creation; saving settings later does
  // not renew it.
  auto desc = (*plugin)->GetDesc(ctx);
  if (!desc) return commerr::Trace(desc.error());
  if (Error err = vornfuncs::SetUserDBProvider(ctx, {.Name = name,
                                                     .MailDomain = mail_domain,
                                                     .PluginName = plugin_name,
                                                     .PluginDesc = *desc,
                                                     .SourceID = *source_id,
                                                     .UseInGal = use_in_gal})) {
    return commerr::Trace(err);
  }
  // The note is written only once everything is stored, so after a failure the caller's string is
  // unchanged.
  if (note) *note = *std::move(noted);
  return {};
}

Error SaveProviderSettings(const Context& ctx, const std::string& name,
                           const std::string& /*mail_domain*/, bool use_in_gal,
                           const std::string& plugin_name,
                           const std::string& source_id,
                           const FormParams& options, std::string* note) {
  auto provider = GetProviderOfPlugin(ctx, plugin_name, source_id);
  if (!provider) return provider.error();
  // Only a real rename is checked. The provider's own record is in the list, so without this test
  // saving under an unchanged name would be refused as taken.
  if (provider->Name != name) {
    auto taken = ProviderNameExists(ctx, name);
    if (!taken) return commerr::Trace(taken.error());
    if (*taken) return ErrPluginsUserDBProviderNameExists;
  }
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Trace(plugin.error());
  // The plugin may refuse its settings: the provider keeps its name then.
  auto noted = (*plugin)->SetSettingsNoted(ctx, source_id, options);
  if (!noted) return noted.error();
  // The record is rewritten only if the name or the flag differs. It is the stored record with
  // those two fields replaced, so its mail domain, plugin and description carry over.
  if (provider->Name != name || provider->UseInGal != use_in_gal) {
    provider->Name = name;
    provider->UseInGal = use_in_gal;
    if (Error err = vornfuncs::SetUserDBProvider(ctx, *provider)) {
      return commerr::Trace(err);
    }
  }
  if (note) *note = *std::move(noted);
  return {};
}

Result<UserDBProvider> GetProviderOfPlugin(const Context& ctx,
                                           const std::string& plugin_name,
                                           const std::string& source_id) {
  auto provider = vornfuncs::GetUserDBProvider(ctx, source_id);
  if (!provider) return commerr::Fail(provider.error());
  // An identifier can be listed and still belong to another plugin; passing it on would hand that
  // plugin a source it does not own.
  if (provider->PluginName != plugin_name) {
    return commerr::Fail(ErrNoSuchSourceID);
  }
  return provider;
}

Error RemoveProvider(const Context& ctx, const std::string& plugin_name,
                     const std::string& source_id) {
  auto provider = GetProviderOfPlugin(ctx, plugin_name, source_id);
  if (!provider) return provider.error();
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Trace(plugin.error());
  // Settings go before the record. If the plugin fails here the provider stays listed, so the
  // removal can be asked for again; in the other order the settings would be left with no record
  // pointing to them.
  if (Error err = (*plugin)->DelSettings(ctx, source_id)) {
    return commerr::Trace(err);
  }
  if (Error err = vornfuncs::DelUserDBProvider(ctx, source_id)) {
    return commerr::Trace(err);
  }
  return {};
}

Result<vorntypes::SettingsDesc> LoadProviderSettings(
    const Context& ctx, const std::string& plugin_name,
    const std::string& source_id) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // Returned without a trace of its own, so callers see the plugin's error as it came.
  return (*plugin)->GetSettings(ctx, source_id);
}

Result<vorntypes::SettingsDesc> GetEmptyProviderSettings(
    const Context& ctx, const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->GetEmptySettings(ctx);
}

Result<std::string> GetPoviderDesc(const Context& ctx,
                                   const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  auto desc = (*plugin)->GetDesc(ctx);
  if (!desc) return commerr::Fail(commerr::Trace(desc.error()));
  return desc;
}

Result<std::vector<vorntypes::NameDesc>> GetProviderPluginNamesDesc(
    const Context& ctx) {
  // Asks the pool directly rather than through getPlugin, because it lists by kind and needs no
  // single plugin; being of the kind does not prove the UserDBPlugin interface.
  auto pairs = vorntypes::CtxValues(ctx).Plugins->GetPluginNamesDesc(
      ctx, vorntypes::kUserDB);
  if (!pairs) return commerr::Fail(commerr::Trace(pairs.error()));
  return pairs;
}

bool ProviderWebExists(const Context& ctx, const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  // A bool leaves no room for an error, so the reason goes to the journal and the caller just sees
  // that there is no web part.
  if (!plugin) {
    journal::Debug(ctx, commerr::Trace(plugin.error()));
    return false;
  }
  return (*plugin)->WebExists(ctx);
}

Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& source_id, const std::string& action,
                     FormParams params) {
  // The source is matched to the plugin before the action runs, so the plugin is not called for an
  // identifier that is unlisted or held by another plugin.
  auto provider = GetProviderOfPlugin(ctx, plugin_name, source_id);
  if (!provider) return commerr::Fail(commerr::Trace(provider.error()));
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->Web(ctx, source_id, action, std::move(params));
}

std::string ProviderFault(const Context& ctx, const std::string& plugin_name,
                          const std::string& source_id) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return "";
  auto fault = (*plugin)->Do(ctx, "fault", {{"source_id", source_id}});
  // The pointer form of any_cast gives null for another type instead of throwing. A missing
  // plugin, a failed action and an answer that is no string thus all end as "", the same as a
  // working provider, so "" is no proof of health. The pointer looks into the local answer, hence
  // the copy on return.
  const auto* text = fault ? std::any_cast<std::string>(&*fault) : nullptr;
  return text ? *text : "";
}

Result<std::any> GetConfig(const Context& ctx, const std::string& plugin_name,
                           const std::string& source_id) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // The answer stays a std::any whose type is not checked here; the caller has to cast it and deal
  // with a mismatch.
  auto config = (*plugin)->Do(ctx, "get_config", {{"source_id", source_id}});
  if (!config) return commerr::Fail(commerr::Trace(config.error()));
  return config;
}

Result<std::vector<std::string>> GetLdapConnectionUris(
    const Context& ctx, const std::string& plugin_name,
    const std::string& source_id) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // Unlike GetConfig, this goes through DoAs, so an answer that is not a list of strings becomes
  // an error instead of reaching the caller.
  auto uris = DoAs<std::vector<std::string>>(
      ctx, **plugin, "get_ldap_connection_uris", {{"source_id", source_id}});
  if (!uris) return commerr::Fail(commerr::Trace(uris.error()));
  return uris;
}

}  // namespace vorn::userdb
