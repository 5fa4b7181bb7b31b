#include "ctl_ng/session/store.h"
#include "ctl_ng/views/views.h"
#include "lib/commerr/commerr.h"
#include "lib/journal/journal.h"

namespace vorn::ctl_ng::views {

// The cookie stays in the browser with no values, so that every later
// request counts as signed out.
void Logout(const Call& call) {
  auto cookie = session::Store::Default().SetCookie(session::kCookieName, {},
                                                    call.secure);
  if (cookie) {
    call.res.set_header("Set-Cookie", *cookie);
  } else {
    journal::Debug(call.ctx, commerr::Trace(cookie.error()));
  }
  SeeOther(call.res, "/");
}

}  // namespace vorn::ctl_ng::views
