#include "plugin_userdb_ldap/actions/actions.h"

#include <fmt/core.h>

#include <vector>

#include "lib/commerr/commerr.h"
#include "lib/gojson/gojson.h"
#include "lib/vorntypes/params.h"
#include "plugin_userdb_ldap/structs/structs.h"
#include "plugin_userdb_ldap/tools/tools.h"

namespace vorn::ldapudb::actions {
namespace {

using commerr::Result;
using context::Context;
using vorntypes::Params;

using vorntypes::TextParam;

Result<structs::LdapConnectionParams> Settings(const Context& ctx,
                                               const Params& params) {
  auto root = TextParam(params, "sdb_plugin_root");
  if (!root) return commerr::Fail(root.error());
  auto source_id = TextParam(params, "source_id");
  if (!source_id) return commerr::Fail(source_id.error());
  auto settings = tools::GetSettings(ctx, *root, *source_id);
  if (!settings) return commerr::Fail(commerr::Trace(settings.error()));
  return settings;
}

Result<std::any> getConfig(const Context& ctx, const Params& params) {
  auto settings = Settings(ctx, params);
  if (!settings) return commerr::Fail(settings.error());
  settings->ConnectPassword.clear();
  return structs::ToJson(*settings);
}

Result<std::any> getLdapConnUris(const Context& ctx, const Params& params) {
  auto settings = Settings(ctx, params);
  if (!settings) return commerr::Fail(settings.error());
  return settings->ConnectURIs;
}

}  // namespace

const std::map<std::string, ActionFunc>& DoActions() {
  static const auto* table = new std::map<std::string, ActionFunc>{
      {"get_config", getConfig},
      {"get_ldap_connection_uris", getLdapConnUris},
  };
  return *table;
}

}  // namespace vorn::ldapudb::actions
