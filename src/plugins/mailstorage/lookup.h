// How the facade reaches a storage plugin: by its name in the generation's
// pool, or through the binding of a mail domain; and how it sends a Do
// action and checks the type of the answer. Shared by the storage, calendar
// and shared-folder operations of this package.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::MailstoragePlugin;
using vorntypes::Params;

// The pooled storage plugin of that name: "plugin not found" from the pool,
// "unsupported plugin interface" for a pooled plugin that is no storage.
Result<std::shared_ptr<MailstoragePlugin>> getPlugin(const Context& ctx,
                                                     const std::string& name);

// The plugin of the binding whose domain is `domain` byte for byte; when the
// list holds the domain more than once the last entry wins. No binding, or
// one without a plugin name, gives "plugin for domain not found".
Result<std::shared_ptr<MailstoragePlugin>> getPluginByMailDomain(
    const Context& ctx, const std::string& domain);

// The domain of an address: the trimmed address split at every "@"; the
// second piece must exist and not be empty, else "invalid email".
Result<std::string> DomainOfEmail(const std::string& email);

// The error for an answer of another type than the action's.
Error WrongAnswer(const std::string& action, const std::any& answer);

// Sends `action` and answers its value as a T. A plugin that answers with
// another type breaks its contract; the call fails instead of going on.
template <typename T>
Result<T> DoAs(const Context& ctx, MailstoragePlugin& plugin,
               const std::string& action, Params params) {
  auto answer = plugin.Do(ctx, action, std::move(params));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  if (T* value = std::any_cast<T>(&*answer)) return std::move(*value);
  return commerr::Fail(commerr::Trace(WrongAnswer(action, *answer)));
}

// Sends an action whose answer is not used.
Error DoIgnore(const Context& ctx, MailstoragePlugin& plugin,
               const std::string& action, Params params);

// Whether the plugin answers the question `action` (sent without parameters)
// with true; a failed call or any other answer is no.
bool AnswersYes(const Context& ctx, MailstoragePlugin& plugin,
                const std::string& action);

// The local domains, in list order, whose plugin answers the question
// `action` with true. A domain whose plugin cannot be found fails the walk.
Result<std::vector<std::string>> DomainsAnsweringYes(const Context& ctx,
                                                     const std::string& action);

}  // namespace vorn::mailstorage
