#include "plugins/userdb/users.h"

#include "lib/helpers/uc/uc.h"
#include "lib/journal/journal.h"
#include "lib/vornerrors/vornerrors.h"
#include "plugins/userdb/errors.h"
#include "plugins/userdb/lookup.h"

namespace vorn::userdb {
namespace {

// Notes a provider's failure and goes on to the next provider: a debug
// line, and the first failure of a database that cannot be read, which
// stands for the answer when no later provider finds the user.
void Skipped(const Context& ctx, const Error& err, Error& unreadable) {
  journal::Debug(ctx, commerr::Trace(err));
  if (!unreadable && commerr::Is(err, vornerrors::ErrUserDBUnavailable)) {
    unreadable = err;
  }
}

// Asks `ask` of each provider of `email` in order until it answers a
// non-empty text. A provider whose plugin is missing or fails is logged and
// skipped. No provider: `none`; nothing found: the failure of a provider
// that could not be read, else "no user with this email".
template <typename Ask>
Result<std::string> FirstAnswer(const Context& ctx, const std::string& email,
                                Error none, bool trace_none, Ask&& ask) {
  auto providers = providersByEmail(ctx, email);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  if (providers->empty()) {
    return commerr::Fail(trace_none ? commerr::Trace(none) : none);
  }
  Error unreadable;
  for (const auto& provider : *providers) {
    auto plugin = getPlugin(ctx, provider.PluginName);
    if (!plugin) {
      journal::Debug(ctx, commerr::Trace(plugin.error()));
      continue;
    }
    Result<std::string> answer = ask(*plugin, provider);
    if (!answer) {
      Skipped(ctx, answer.error(), unreadable);
      continue;
    }
    if (!answer->empty()) return answer;
  }
  if (unreadable) return commerr::Fail(commerr::Trace(unreadable));
  return commerr::Fail(commerr::Trace(ErrNoUserWithEmail));
}

}  // namespace

Result<bool> Auth(const Context& ctx, const std::string& username,
                  const std::string& password, bool master) {
  auto providers = providersByEmail(ctx, username);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  Error unreadable;
  for (const auto& provider : *providers) {
    auto plugin = getPlugin(ctx, provider.PluginName);
    if (!plugin) {
      journal::Debug(ctx, commerr::Trace(plugin.error()));
      continue;
    }
    auto ok =
        (*plugin)->Auth(ctx, provider.SourceID, username, password, master);
    if (!ok) {
      Skipped(ctx, ok.error(), unreadable);
      continue;
    }
    if (*ok) return true;
  }
  if (unreadable) return commerr::Fail(commerr::Trace(unreadable));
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
