// How the facade reaches a user-database plugin: by its name in the
// generation's pool, through the providers of an address's mail domain, and
// through Do actions whose answers it checks by type.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "lib/vorntypes/records.h"

namespace vorn::userdb {

using commerr::Error;
using commerr::Result;
using context::Context;
using vorntypes::UserDBPlugin;
using vorntypes::UserDBProvider;

// The pooled user-database plugin of that name: the pool's "plugin not
// found", or "unsupported plugin interface" for a pooled plugin that is no
// user database.
Result<std::shared_ptr<UserDBPlugin>> getPlugin(const Context& ctx,
                                                const std::string& name);

// The domain of an address: the trimmed address split at every "@", the
// second piece; "no userdb provider for this email" when it is missing or
// empty.
Result<std::string> DomainOfEmail(std::string_view email);

// The providers whose mail domain equals `mail_domain` in any letter case,
// in list order; an empty list is no error.
Result<std::vector<UserDBProvider>> GetProvidersByMailDomain(
    const Context& ctx, const std::string& mail_domain);

// The providers of the domain of `email`.
Result<std::vector<UserDBProvider>> providersByEmail(const Context& ctx,
                                                     const std::string& email);

// The error for an answer of another type than the action's.
Error WrongAnswer(const std::string& action, const std::any& answer);

// Sends `action` with a fresh parameter map and answers its value as a T; a
// plugin that answers another type fails the call.
template <typename T>
Result<T> DoAs(const Context& ctx, UserDBPlugin& plugin,
               const std::string& action, vorntypes::Params params) {
  auto answer = plugin.Do(ctx, action, std::move(params));
  if (!answer) return commerr::Fail(commerr::Trace(answer.error()));
  if (T* value = std::any_cast<T>(&*answer)) return std::move(*value);
  return commerr::Fail(commerr::Trace(WrongAnswer(action, *answer)));
}

}  // namespace vorn::userdb
