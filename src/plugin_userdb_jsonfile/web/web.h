// The console pages of the JSON user database, reached through the
// console's "userdb_ctl": the main page and the pages of the users,
// groups, group members and redirects of one source identifier.
#pragma once

#include "plugin_userdb_jsonfile/json_userdb.h"

namespace vorn::plugin_userdb_jsonfile::web {

// The pages by "sub_action", for the jsonUserDB constructor.
PageTable Actions();

}  // namespace vorn::plugin_userdb_jsonfile::web
