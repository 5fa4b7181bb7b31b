/*
 * Leads from a plugin name, a mail domain or an address to a storage plugin, and handles the
 * answers of its Do actions. getPlugin asks the pool and checks the interface; PluginOfDomain
 * picks the binding from a list already read and goes through getPlugin. DomainsAnsweringYes reads
 * that list once and uses it for the whole walk.
 */
#include "plugins/mailstorage/lookup.h"

#include <fmt/core.h>

#include "lib/vornsettings/base/form_text.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/mailstorage/bindings.h"
#include "plugins/mailstorage/errors.h"
#include "plugins/mailstorage/text.h"

namespace vorn::mailstorage {

Result<std::shared_ptr<MailstoragePlugin>> getPlugin(const Context& ctx,
                                                     const std::string& name) {
  auto plugin = vorntypes::CtxValues(ctx).Plugins->Get(ctx, name,
                                                       vorntypes::kMailStorage);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // The pool selects by name and kind, and a plugin of the right kind may still lack the storage
  // interface; the cast then gives null.
  auto storage = std::dynamic_pointer_cast<MailstoragePlugin>(*plugin);
  if (!storage) {
    return commerr::Fail(commerr::Trace(ErrUnsupportedPluginInterface));
  }
  return storage;
}

namespace {

// The plugin of `domain` among `storages`, the last matching binding
// winning.
Result<std::shared_ptr<MailstoragePlugin>> PluginOfDomain(
    const Context& ctx, const std::vector<vorntypes::MailStorage>& storages,
    const std::string& domain) {
  // Points into the caller's vector, so it is valid only while that list lives. The loop runs to
  // the end without a break, which lets a later duplicate replace an earlier one.
  const vorntypes::MailStorage* bound = nullptr;
  for (const auto& storage : storages) {
    if (storage.MailDomain == domain) bound = &storage;
  }
  if (bound == nullptr || bound->PluginName.empty()) {
    return commerr::Fail(commerr::Trace(ErrPluginForDomainNotFound));
  }
  auto plugin = getPlugin(ctx, bound->PluginName);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  return plugin;
}

}  // namespace

Result<std::shared_ptr<MailstoragePlugin>> getPluginByMailDomain(
    const Context& ctx, const std::string& domain) {
  auto storages = GetStorageList(ctx);
  if (!storages) return commerr::Fail(commerr::Trace(storages.error()));
  return PluginOfDomain(ctx, *storages, domain);
}

Result<std::string> DomainOfEmail(const std::string& email) {
  std::vector<std::string> pieces =
      SplitAll(vornsettings::base::TrimSpace(email), "@");
  // "john" yields one piece and "john@" an empty second one; both are refused.
  if (pieces.size() < 2 || pieces[1].empty()) {
    return commerr::Fail(commerr::Trace(ErrInvalidEmail));
  }
  return pieces[1];
}

Error WrongAnswer(const std::string& action, const std::any& answer) {
  return commerr::New(
      fmt::format("storage plugin answered action \"{}\" with {}", action,
                  answer.has_value() ? "a value of another type" : "no value"));
}

Error DoIgnore(const Context& ctx, MailstoragePlugin& plugin,
               const std::string& action, Params params) {
  auto answer = plugin.Do(ctx, action, std::move(params));
  if (!answer) return commerr::Trace(answer.error());
  return {};
}

bool AnswersYes(const Context& ctx, MailstoragePlugin& plugin,
                const std::string& action) {
  auto answer = plugin.Do(ctx, action, Params{});
  if (!answer) return false;
  // The pointer form of any_cast gives null for an empty answer or another type instead of
  // throwing, so both count as no.
  const bool* yes = std::any_cast<bool>(&*answer);
  return yes != nullptr && *yes;
}

Result<std::vector<std::string>> DomainsAnsweringYes(
    const Context& ctx, const std::string& action) {
  auto storages = GetStorageList(ctx);
  if (!storages) return commerr::Fail(commerr::Trace(storages.error()));
  std::vector<std::string> yes;
  for (const auto& storage : *storages) {
    // The plugin is looked up by domain again, not taken from this entry, so that duplicates
    // follow the same last-entry rule as getPluginByMailDomain.
    auto plugin = PluginOfDomain(ctx, *storages, storage.MailDomain);
    if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
    // A failed question merely leaves the domain out, unlike a failed plugin lookup, which ends
    // the walk.
    if (AnswersYes(ctx, **plugin, action)) yes.push_back(storage.MailDomain);
  }
  return yes;
}

}  // namespace vorn::mailstorage
