/*
 * Redirects the administrator to "/ctl" and everyone else, signed in or not, to "/user_ctl".
 */
#include "ctl_ng/views/views.h"

namespace vorn::ctl_ng::views {

void Index(const Call& call) {
  SeeOther(call.res,
           SessionUser(call.req) == kAdminName ? "/ctl" : "/user_ctl");
}

}  // namespace vorn::ctl_ng::views
