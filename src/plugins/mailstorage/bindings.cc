/*
 * Finds bindings by walking the list that GetStorageList reads, except in GetStorageOfPlugin,
 * which asks vornfuncs for the one record. MboxIsLocal and GetStorageByDomain compare domains
 * after uc::ToLower, while MailStorageDomainExists and CreateStorage go through NormalMailDomain.
 * CreateStorage writes the plugin's settings before the binding, and RemoveStorage deletes in that
 * same order, so the binding changes last in both.
 */
#include "plugins/mailstorage/bindings.h"

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "lib/vornerrors/vornerrors.h"
#include "lib/vornfuncs/mail_domain.h"
#include "lib/vornfuncs/mail_storages.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/lookup.h"
#include "plugins/mailstorage/plugin_settings.h"
#include "plugins/mailstorage/text.h"

namespace vorn::mailstorage {

Result<std::vector<MailStorage>> GetStorageList(const Context& ctx) {
  auto storages = vornfuncs::GetMailStorages(ctx);
  if (!storages) return commerr::Fail(commerr::Trace(storages.error()));
  return storages;
}

Result<std::vector<std::string>> GetLocalDomains(const Context& ctx) {
  auto storages = GetStorageList(ctx);
  if (!storages) return commerr::Fail(commerr::Trace(storages.error()));
  std::vector<std::string> domains;
  for (const auto& storage : *storages) domains.push_back(storage.MailDomain);
  return domains;
}

Result<bool> MboxIsLocal(const Context& ctx, const std::string& email) {
  std::vector<std::string> pieces = SplitAll(uc::ToLower(email), "@");
  if (pieces.size() < 2) {
    return commerr::Fail(commerr::Trace(ErrInvalidEmail));
  }
  auto domains = GetLocalDomains(ctx);
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  for (const auto& domain : *domains) {
    if (uc::ToLower(domain) == pieces[1]) return true;
  }
  return false;
}

Result<MailStorage> GetStorageByDomain(const Context& ctx,
                                       const std::string& domain) {
  auto storages = GetStorageList(ctx);
  if (!storages) return commerr::Fail(commerr::Trace(storages.error()));
  const std::string wanted = uc::ToLower(domain);
  for (auto& storage : *storages) {
    // Moved out of the local list, which is dropped on return; the loop variable is a non-const
    // reference for this.
    if (uc::ToLower(storage.MailDomain) == wanted) return std::move(storage);
  }
  return commerr::Fail(vornerrors::ErrMailStorageNoSuchStorage);
}

Result<MailStorage> GetStorageByEmail(const Context& ctx,
                                      const std::string& email) {
  auto domain = DomainOfEmail(email);
  if (!domain) return commerr::Fail(commerr::Trace(domain.error()));
  auto storage = GetStorageByDomain(ctx, *domain);
  if (!storage) return commerr::Fail(commerr::Trace(storage.error()));
  return storage;
}

Result<MailStorage> GetStorageByIdx(const Context& ctx, int64_t idx) {
  auto storages = GetStorageList(ctx);
  // The failed read is tested first because size() needs a list. With two bindings, 0 and 1 pass
  // while 2 and -1 are refused.
  if (!storages || idx < 0 || idx >= static_cast<int64_t>(storages->size())) {
    return commerr::Fail(commerr::Trace(ErrNoStorageWithIndex));
  }
  return (*storages)[idx];
}

Result<bool> MailStorageDomainExists(const Context& ctx,
                                     const std::string& mail_domain) {
  auto domains = GetLocalDomains(ctx);
  if (!domains) return commerr::Fail(commerr::Trace(domains.error()));
  const std::string wanted = vornfuncs::NormalMailDomain(mail_domain);
  for (const auto& domain : *domains) {
    if (vornfuncs::NormalMailDomain(domain) == wanted) return true;
  }
  return false;
}

Error CreateStorage(const Context& ctx, const std::string& mail_domain,
                    const std::string& plugin_name,
                    const vorntypes::FormParams& options) {
  // Normalised once here so that the settings and the binding are stored under the same spelling.
  const std::string domain = vornfuncs::NormalMailDomain(mail_domain);
  auto exists = MailStorageDomainExists(ctx, domain);
  if (!exists) return commerr::Trace(exists.error());
  if (*exists) return ErrPluginsMailStorageDomainExists;
  // A plugin that refuses the options, or is not found, ends the call here, before any binding
  // exists.
  if (Error err = SaveStorageSettings(ctx, domain, plugin_name, options); err) {
    return commerr::Trace(err);
  }
  // The description becomes part of the binding record, so it has to be known before
  // SetMailStorage.
  auto desc = GetStorageDesc(ctx, plugin_name);
  if (!desc) return commerr::Trace(desc.error());
  Error err = vornfuncs::SetMailStorage(
      ctx,
      {.MailDomain = domain, .PluginName = plugin_name, .PluginDesc = *desc});
  if (err) return commerr::Trace(err);
  return {};
}

Result<MailStorage> GetStorageOfPlugin(const Context& ctx,
                                       const std::string& plugin_name,
                                       const std::string& mail_domain) {
  auto storage = vornfuncs::GetMailStorage(ctx, mail_domain);
  if (!storage) return commerr::Fail(commerr::Trace(storage.error()));
  if (storage->PluginName != plugin_name) {
    return commerr::Fail(commerr::Trace(ErrNoSuchMailDomain));
  }
  return storage;
}

Error RemoveStorage(const Context& ctx, const std::string& plugin_name,
                    const std::string& mail_domain) {
  auto storage = GetStorageOfPlugin(ctx, plugin_name, mail_domain);
  if (!storage) return commerr::Trace(storage.error());
  auto plugin = getPlugin(ctx, plugin_name);
  if (!plugin) return commerr::Trace(plugin.error());
  // Uses the domain as the binding spells it, not as the caller typed it. The settings go first:
  // when the plugin refuses, the binding is still there and the removal can be repeated.
  if (Error err = (*plugin)->DelSettings(ctx, storage->MailDomain); err) {
    return commerr::Trace(err);
  }
  if (Error err = vornfuncs::DelMailStorage(ctx, storage->MailDomain); err) {
    return commerr::Trace(err);
  }
  return {};
}

}  // namespace vorn::mailstorage
