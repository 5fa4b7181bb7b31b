/*
 * Picks the console's base path: "/ctl" for the administrator's session, "/user_ctl" otherwise.
 */
#include "ctl_ng/tools/tools.h"

namespace vorn::ctl_ng::tools {

std::string ConsolePath(const structs::Session& session) {
  return session.User == structs::kAdminName ? "/ctl" : "/user_ctl";
}

}  // namespace vorn::ctl_ng::tools
