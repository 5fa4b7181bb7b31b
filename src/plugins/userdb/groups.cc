/*
 * Collects group names by sending one action to the providers of a mail domain and joining their
 * answers. GetGroups and GetUserGroups differ in how they find the providers, in the action and in
 * the parameters; Merge does the rest, including the handling of a failed provider lookup.
 */
#include "plugins/userdb/groups.h"

#include "lib/helpers/slices/slices.h"
#include "plugins/userdb/errors.h"
#include "plugins/userdb/lookup.h"

namespace vorn::userdb {
namespace {

using Strings = std::vector<std::string>;

// Sends `action` to each provider with the parameters `params` makes for
// it and concatenates the answers.
template <typename MakeParams>
Result<Strings> Merge(const Context& ctx,
                      const Result<std::vector<UserDBProvider>>& providers,
                      const std::string& action, MakeParams&& params) {
  if (!providers) return commerr::Fail(commerr::Trace(providers.error()));
  // The lookup treats an empty list as success, but here it is an error, so a caller can tell "no
  // provider" from "no groups".
  if (providers->empty()) {
    return commerr::Fail(commerr::Trace(ErrNoUserDBProviders));
  }
  Strings all;
  for (const auto& provider : *providers) {
    auto plugin = getPlugin(ctx, provider.PluginName);
    if (!plugin) return commerr::Fail(commerr::Trace(plugin.error()));
    auto names = DoAs<Strings>(ctx, **plugin, action, params(provider));
    if (!names) return commerr::Fail(commerr::Trace(names.error()));
    all.insert(all.end(), names->begin(), names->end());
  }
  // Answers a, b and then b, c come out as a, b, c.
  return slices::Unique(all);
}

}  // namespace

Result<Strings> GetGroups(const Context& ctx, const std::string& domain) {
  return Merge(ctx, GetProvidersByMailDomain(ctx, domain),
               "get_group_name_list", [](const UserDBProvider& p) {
                 return vorntypes::Params{{"source_id", p.SourceID}};
               });
}

Result<Strings> GetUserGroups(const Context& ctx, const std::string& email) {
  return Merge(
      ctx, providersByEmail(ctx, email), "user_groups",
      [&](const UserDBProvider& p) {
        // The address goes to the plugin as given; trimming happens only while its domain is
        // looked up.
        return vorntypes::Params{{"source_id", p.SourceID}, {"email", email}};
      });
}

}  // namespace vorn::userdb
