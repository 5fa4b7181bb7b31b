/*
 * Finds user-database plugins by name and providers by mail domain for the rest of the facade. An
 * address passes through DomainOfEmail to GetProvidersByMailDomain, and the plugin name in a
 * resulting record is what getPlugin takes to reach the plugin itself.
 */
#include "plugins/userdb/lookup.h"

#include <fmt/core.h>

#include "lib/helpers/uc/uc.h"
#include "lib/vornfuncs/userdb_providers.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/userdb/errors.h"

namespace vorn::userdb {

Result<std::shared_ptr<UserDBPlugin>> getPlugin(const Context& ctx,
                                                const std::string& name) {
  auto plugin =
      vorntypes::CtxValues(ctx).Plugins->Get(ctx, name, vorntypes::kUserDB);
  if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
  // The pool's kind does not prove that the object implements UserDBPlugin, so the cast decides.
  // The result shares ownership with the pool's pointer.
  auto udb = std::dynamic_pointer_cast<UserDBPlugin>(*plugin);
  if (!udb) return commerr::Fail(commerr::Trace(ErrUnsupportedPluginInterface));
  return udb;
}

Result<std::string> DomainOfEmail(std::string_view email) {
  std::string_view rest = uc::TrimSpace(email);
  size_t at = rest.find('@');
  if (at == std::string_view::npos) {
    return commerr::Fail(commerr::Trace(ErrNoProviderForEmail));
  }
  rest.remove_prefix(at + 1);
  std::string_view domain = rest.substr(0, rest.find('@'));
  if (domain.empty())
    return commerr::Fail(commerr::Trace(ErrNoProviderForEmail));
  return std::string(domain);
}

Result<std::vector<UserDBProvider>> GetProvidersByMailDomain(
    const Context& ctx, const std::string& mail_domain) {
  auto all = vornfuncs::GetUserProviders(ctx);
  if (!all) return commerr::Fail(commerr::Trace(all.error()));
  std::string wanted = uc::ToLower(mail_domain);
  std::vector<UserDBProvider> out;
  for (auto& provider : *all) {
    if (uc::ToLower(provider.MailDomain) == wanted) {
      // The list is this call's own, so matching records can be moved out of it.
      out.push_back(std::move(provider));
    }
  }
  return out;
}

Result<std::vector<UserDBProvider>> providersByEmail(const Context& ctx,
                                                     const std::string& email) {
  auto domain = DomainOfEmail(email);
  if (!domain) return commerr::Fail(commerr::Trace(domain.error()));
  auto providers = GetProvidersByMailDomain(ctx, *domain);
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  return providers;
}

Error WrongAnswer(const std::string& action, const std::any& answer) {
  // An empty std::any would report the type void, so it is named "no value" instead; the other
  // type names are spelled as the C++ library gives them.
  return commerr::New(
      fmt::format("unexpected answer to {}: {}", action,
                  answer.has_value() ? answer.type().name() : "no value"));
}

}  // namespace vorn::userdb
