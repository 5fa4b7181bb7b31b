/*
 * Applies one add, update or delete to a calendar's access grants and answers with the refreshed
 * grant list. The calendar id is parsed and the session's claim to the calendar checked before
 * storage is touched. Email and group grants take the same path, and the Grantees value passed in
 * tells them apart.
 */
#include "ctl_ng/actions/cals/access.h"
#include "ctl_ng/tools/tools.h"
#include "plugins/mailstorage/calendars.h"

namespace vorn::ctl_ng::actions::cals {

tk::Result ChangeGrant(const Context& ctx, Session* session, Params params,
                       const Grantees& kind, Change change) {
  auto id = CalId(params);
  if (!id) return tools::TracedServerError(ctx, id.error());
  if (commerr::Error err = CheckCalendar(ctx, *session, *id)) {
    return tools::TracedServerError(ctx, err);
  }
  if (change == Change::kAdd) {
    // Only an add can bring in a new grantee, so only an add is checked here. A refusal is already
    // a whole page and ends the request.
    if (std::optional<tk::Result> refused =
            RefuseGrantee(ctx, session, params, kind)) {
      return *std::move(refused);
    }
  }
  const std::string& domain = session->Domain;
  const std::string& access_to = PostedRef(params, "access_to");
  const std::string& perm = PostedRef(params, "permissions");
  commerr::Error err;
  switch (change) {
    case Change::kAdd:
      err = mailstorage::AddCalendarAccess(ctx, domain, *id, access_to, perm,
                                           kind.is_group);
      break;
    case Change::kUpdate:
      err = mailstorage::UpdateCalendarAccess(ctx, domain, *id, access_to,
                                              kind.is_group, perm);
      break;
    case Change::kDelete:
      err = mailstorage::DeleteCalendarAccess(ctx, domain, *id, access_to,
                                              kind.is_group);
      break;
  }
  if (err) return tools::TracedServerError(ctx, err);
  // PostedRef gives the value in place, so access_to must not be used after this erase; the
  // storage calls above are done with it.
  params.erase("access_to");
  return GrantList(ctx, session, std::move(params), kind);
}

}  // namespace vorn::ctl_ng::actions::cals
