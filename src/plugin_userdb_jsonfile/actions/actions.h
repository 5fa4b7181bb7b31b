// The named actions that the plugin answers through Do.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/message.h"

namespace vorn::plugin_userdb_jsonfile::actions {

// Every action reads the plugin's settings root from "sdb_plugin_root",
// which the plugin face adds, and its own parameters as texts.
using ActionFunc = std::function<commerr::Result<std::any>(
    const context::Context&, const vorntypes::Params&)>;

// "get_config": the instance's settings as a JSON object with the members
//   "Dir" and "MasterUsersGroup" (gojson::Json).
// "get_group_name_list": every group's name in file order
//   (std::vector<std::string>).
// "user_is_member_of_group": bool; plugin_errors::ErrNoSuchUserEmail when
//   "email" is no user's primary address.
// "user_groups": the groups of "email" (std::vector<std::string>).
// "get_check_block": one table row whose button posts the console form
//   with the id "form" as "userdb_check" (std::vector<elements::El>).
// "check": no value; proves that the instance's directory takes a file.
const std::map<std::string, ActionFunc>& DoActions();

}  // namespace vorn::plugin_userdb_jsonfile::actions
