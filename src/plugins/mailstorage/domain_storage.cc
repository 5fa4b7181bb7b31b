/*
 * Answers questions about a mailbox user or a sending domain by passing them to the storage plugin
 * bound to the domain. ByDomain pairs the stored binding with its plugin, ByEmail first cuts the
 * domain out of an address, and RelayDomain first turns a migration virtual domain into the real
 * one. The public functions then ask the plugin with the binding's MailDomain, not with the
 * caller's spelling. No state is kept here between calls, so each call looks the binding up again.
 */
#include "plugins/mailstorage/domain_storage.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/helpers/uc/uc.h"
#include "migration/migration.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/lookup.h"

namespace vorn::mailstorage {
namespace {

// The two travel together because the plugin has to be asked with the MailDomain of this very
// binding. The shared pointer keeps the plugin alive while the call runs.
struct BoundPlugin {
  vorntypes::MailStorage binding;
  std::shared_ptr<MailstoragePlugin> plugin;
};

// The binding of `domain` in any letter case and its plugin.
Result<BoundPlugin> ByDomain(const Context& ctx, const std::string& domain) {
  auto binding = GetStorageByDomain(ctx, domain);
  if (!binding) return commerr::Fail(commerr::Trace(binding.error()));
  // A binding that names a pooled plugin without the storage interface fails here, before any
  // question is sent.
  auto plugin = getPlugin(ctx, binding->PluginName);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return BoundPlugin{*std::move(binding), *std::move(plugin)};
}

Result<BoundPlugin> ByEmail(const Context& ctx, const std::string& email) {
  auto domain = DomainOfEmail(email);
  if (!domain) return commerr::Fail(commerr::Trace(domain.error()));
  auto bound = ByDomain(ctx, *domain);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  return bound;
}

// The local domain whose relay serves `domain`.
Result<std::string> RelayDomain(const Context& ctx, const std::string& domain) {
  auto locals = GetLocalDomains(ctx);
  if (!locals) return commerr::Fail(commerr::Trace(locals.error()));
  const std::string lower = uc::ToLower(domain);
  // Local domains are tried first, so they resolve the same way with migration mode on or off. The
  // spelling of the list is returned, not the caller's.
  for (const auto& local : *locals) {
    if (uc::ToLower(local) == lower) return local;
  }
  // With migration off an unknown domain goes back unchanged, and the binding lookup in
  // GetSmartHost then reports the failure.
  if (!migration::Enabled(ctx)) return domain;
  // The console stores virtual domains lower-cased.
  auto real = migration::DomByVirtual(ctx, lower);
  // The message carries the caller's spelling, not the lower-cased one used for the search.
  if (!real) {
    return commerr::Fail(commerr::Trace(
        commerr::New(fmt::format("unknown domain: {}", domain))));
  }
  return *real;
}

}  // namespace

Result<std::shared_ptr<vorntypes::ImapFolder>> GetInbox(
    const Context& ctx, const std::string& lp, const std::string& dom) {
  auto bound = ByDomain(ctx, dom);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  auto inbox = bound->plugin->GetInbox(ctx, bound->binding.MailDomain, lp);
  if (!inbox) return commerr::Fail(commerr::Trace(inbox.error()));
  return inbox;
}

Result<std::shared_ptr<vorntypes::ImapFolder>> GetInboxToStore(
    const Context& ctx, const std::string& lp, const std::string& dom) {
  auto bound = ByDomain(ctx, dom);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  auto inbox =
      bound->plugin->GetInboxToStore(ctx, bound->binding.MailDomain, lp);
  if (!inbox) return commerr::Fail(commerr::Trace(inbox.error()));
  return inbox;
}

Result<int64_t> GetDefaultQuota(const Context& ctx, const std::string& email) {
  auto bound = ByEmail(ctx, email);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  auto quota = bound->plugin->GetDefaultQuota(ctx, bound->binding.MailDomain);
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  return quota;
}

Result<int64_t> GetTrashAdditionalQuota(const Context& ctx,
                                        const std::string& email) {
  auto bound = ByEmail(ctx, email);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  return bound->plugin->GetTrashAdditionalQuota(ctx, bound->binding.MailDomain);
}

Result<int64_t> GetQuotaThreshold(const Context& ctx,
                                  const std::string& email) {
  auto bound = ByEmail(ctx, email);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  // The plugin keeps its settings under the domain as the binding stores
  // it, whatever the letter case of the address.
  auto percent =
      DoAs<int64_t>(ctx, *bound->plugin, "get_quota_threshold_percents",
                    {{"mail_domain", std::any(bound->binding.MailDomain)}});
  if (!percent) return commerr::Fail(commerr::Trace(percent.error()));
  return percent;
}

Result<std::optional<vorntypes::SmartHost>> GetSmartHost(
    const Context& ctx, const std::string& domain) {
  // The mapping has to come before ByDomain, since a virtual domain need not have a binding. If
  // "virt.example" stands for "example.com", the plugin is asked about "example.com".
  auto relay_domain = RelayDomain(ctx, domain);
  if (!relay_domain) return commerr::Fail(commerr::Trace(relay_domain.error()));
  auto bound = ByDomain(ctx, *relay_domain);
  if (!bound) return commerr::Fail(commerr::Trace(bound.error()));
  return bound->plugin->GetSmartHost(ctx, bound->binding.MailDomain);
}

}  // namespace vorn::mailstorage
