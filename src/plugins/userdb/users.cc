#include "plugins/userdb/users.h"

#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "plugins/userdb/errors.h"
#include "plugins/userdb/lookup.h"

namespace vorn::userdb {
namespace {

// Asks `ask` of each provider of `email` in order until it answers a
// non-empty text. A provider whose plugin is missing or fails is logged and
// skipped. No provider: `none`; nothing found: "no user with this email".
template <typename Ask>
Result<std::string> FirstAnswer(const Context& ctx, const std::string& email,
                                Error none, bool trace_none, Ask&& ask) {
  auto providers = providersByEmail(ctx, email);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  if (providers->empty()) {
    return commerr::Fail(trace_none ? commerr::Trace(none) : none);
  }
  for (const auto& provider : *providers) {
    auto plugin = getPlugin(ctx, provider.PluginName);
    if (!plugin) {
      journal::Debug(ctx, commerr::Trace(plugin.error()));
      continue;
    }
    Result<std::string> answer = ask(*plugin, provider);
    if (!answer) {
      journal::Debug(ctx, commerr::Trace(answer.error()));
      continue;
    }
    if (!answer->empty()) return answer;
  }
  return commerr::Fail(commerr::Trace(ErrNoUserWithEmail));
}

}  // namespace

Result<bool> Auth(const Context& ctx, const std::string& username,
                  const std::string& password, bool master) {
  auto providers = providersByEmail(ctx, username);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  for (const auto& provider : *providers) {
    auto plugin = getPlugin(ctx, provider.PluginName);
    if (!plugin) {
      journal::Debug(ctx, commerr::Trace(plugin.error()));
      continue;
    }
    auto ok =
        (*plugin)->Auth(ctx, provider.SourceID, username, password, master);
    if (!ok) {
      journal::Debug(ctx, commerr::Trace(ok.error()));
      continue;
    }
    if (*ok) return true;
  }
  return false;
}

bool MasterUserMayOpen(const std::string& master_login,
                       const std::string& mailbox) {
  auto master_domain = DomainOfEmail(master_login);
  auto mailbox_domain = DomainOfEmail(mailbox);
  return master_domain && mailbox_domain &&
         uc::ToLower(*master_domain) == uc::ToLower(*mailbox_domain);
}

Result<std::string> UserByEmail(const Context& ctx, const std::string& email) {
  return FirstAnswer(ctx, email, ErrNoProviders, false,
                     [&](const std::shared_ptr<UserDBPlugin>& plugin,
                         const UserDBProvider& p) {
                       return plugin->UserByEmail(ctx, p.SourceID, email);
                     });
}

Result<std::string> NormalEmail(const Context& ctx, const std::string& email) {
  return FirstAnswer(ctx, email, ErrNoUserDBProviders, true,
                     [&](const std::shared_ptr<UserDBPlugin>& plugin,
                         const UserDBProvider& p) {
                       return plugin->NormalEmail(ctx, p.SourceID, email);
                     });
}

Result<int64_t> UserQuotaMB(const Context& ctx, const std::string& email) {
  // The provider that knows the user answers for its quota, so users of a
  // domain's later providers get their own quota too.
  std::shared_ptr<UserDBPlugin> knowing;
  std::string source_id;
  auto user = FirstAnswer(ctx, email, ErrNoProviders, true,
                          [&](const std::shared_ptr<UserDBPlugin>& plugin,
                              const UserDBProvider& p) {
                            auto found =
                                plugin->UserByEmail(ctx, p.SourceID, email);
                            knowing = plugin;
                            source_id = p.SourceID;
                            return found;
                          });
  if (!user) return commerr::Fail(commerr::Trace(user.error()));
  auto quota = knowing->UserQuotaMB(ctx, source_id, email);
  if (!quota) return commerr::Fail(commerr::Trace(quota.error()));
  return quota;
}

}  // namespace vorn::userdb
