// The named actions that the plugin answers through Do.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::ldapudb::actions {

// Every action reads "sdb_plugin_root", "cache_ttl" and "cache", which the
// plugin face adds, and its own parameters.
using ActionFunc = std::function<commerr::Result<std::any>(
    const context::Context&, const vorntypes::Params&)>;

// "get_config": the instance's settings with an empty "ConnectPassword", as
//   a JSON object of the record's fields in order (gojson::Json).
// "get_ldap_connection_uris": the stored URIs (std::vector<std::string>).
const std::map<std::string, ActionFunc>& DoActions();

}  // namespace vorn::ldapudb::actions
