// The named actions that the plugin answers through Do.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::plugin_userdb_ldap::actions {

// Every action reads "sdb_plugin_root", "cache_ttl" and "cache", which the
// plugin face adds, and its own parameters.
using ActionFunc = std::function<commerr::Result<std::any>(
    const context::Context&, const vorntypes::Params&)>;

// "get_config": the instance's settings with an empty "ConnectPassword", as
//   a JSON object of the record's fields in order (gojson::Json).
// "get_group_name_list": the names of all groups (std::vector<std::string>).
// "user_groups": the groups of "email" (std::vector<std::string>).
// "user_is_member_of_group": whether "email" is in a group named "group",
//   case ignored (bool).
// The three answers are cached for "cache_ttl" seconds, empty ones too.
// "get_ldap_connection_uris": the stored URIs (std::vector<std::string>).
// "get_check_block": one table row (std::vector<elements::El>) whose button
//   posts the console form with the action "userdb_check".
// "check": no value; the service bind works and "check_email" is a user.
const std::map<std::string, ActionFunc>& DoActions();

}  // namespace vorn::plugin_userdb_ldap::actions
