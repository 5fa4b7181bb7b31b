/*
 * Hands console requests to a storage plugin looked up by name, keeping no plugin or setting
 * between calls. A failed lookup comes back as a traced error, or as false where the caller gets
 * only a yes or no. The console page also depends on a binding: it goes through GetStorageOfPlugin
 * first and uses the domain found there. The list of names and descriptions needs no single plugin
 * and comes straight from the pool.
 */
#include "plugins/mailstorage/plugin_settings.h"

#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"
#include "lib/vornfuncs/mail_domain.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/lookup.h"

namespace vorn::mailstorage {

// The domain is normalised here in the same way as in LoadStorageSettings, so settings saved for
// "Example.COM" are found again under "example.com". Changing one side alone would separate what
// is saved from what is loaded.
Error SaveStorageSettings(const Context& ctx, const std::string& mail_domain,
                          const std::string& plugin_name,
                          const vorntypes::FormParams& options) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Trace(plugin.error());
  return (*plugin)->SetSettings(ctx, vornfuncs::NormalMailDomain(mail_domain),
                                options);
}

Result<vorntypes::SettingsDesc> LoadStorageSettings(
    const Context& ctx, const std::string& plugin_name,
    const std::string& mail_domain) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->GetSettings(ctx, vornfuncs::NormalMailDomain(mail_domain));
}

Result<vorntypes::SettingsDesc> GetEmptyStorageSettings(
    const Context& ctx, const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->GetEmptySettings(ctx);
}

Result<std::string> GetStorageDesc(const Context& ctx,
                                   const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->GetDesc(ctx);
}

Result<std::vector<vorntypes::NameDesc>> GetProviderPluginNamesDesc(
    const Context& ctx) {
  auto pairs = vorntypes::CtxValues(ctx).Plugins->GetPluginNamesDesc(
      ctx, vorntypes::kMailStorage);
  if (!pairs) return commerr::Fail(commerr::Trace(pairs.error()));
  return pairs;
}

bool StorageWebExists(const Context& ctx, const std::string& plugin_name) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) {
    // The error cannot leave through a bool, so this journal line is what tells an unknown plugin
    // name from a plugin without pages.
    journal::Debug(ctx, commerr::Trace(plugin.error()));
    return false;
  }
  return (*plugin)->WebExists(ctx);
}

Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& mail_domain, const std::string& action,
                     vorntypes::FormParams params) {
  // This must stay ahead of the plugin call: it stops a page from being opened for a domain bound
  // to another plugin. Its result also supplies the domain for that call.
  auto storage = GetStorageOfPlugin(ctx, plugin_name, mail_domain);
  if (!storage) return commerr::Fail(commerr::Trace(storage.error()));
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return (*plugin)->Web(ctx, storage->MailDomain, action, std::move(params));
}

Result<int64_t> GetUsedMailboxCount(const Context& ctx,
                                    const std::string& plugin_name,
                                    const std::string& mail_domain) {
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  auto count = (*plugin)->GetMboxCount(ctx, mail_domain);
  if (!count) return commerr::Fail(commerr::Trace(count.error()));
  return static_cast<int64_t>(*count);
}

}  // namespace vorn::mailstorage
