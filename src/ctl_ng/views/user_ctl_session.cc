/*
 * Sets two flags of a users' console session by looking its domain up in the lists of domains with
 * shared folders and with calendars. UserCtl must fill in the domain before the call.
 */
#include <algorithm>

#include "ctl_ng/views/views.h"
#include "lib/vorntypes/ctxvalues.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::views {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

commerr::Error setUserCtlSession(const context::Context& ctx,
                                 structs::Session* session) {
  // Success too: both flags keep the values they came with.
  if (!vorntypes::CtxValues(ctx).Settings) return {};
  auto shared = mailstorage::GetDomainsHaveSharedFolders(ctx);
  if (!shared) return commerr::Trace(shared.error());
  session->HaveSharedFolders = Contains(*shared, session->Domain);
  auto calendars = mailstorage::GetDomainsSupportsCalendars(ctx);
  // HaveSharedFolders is already set when this fails; UserCtl then redirects without using the
  // session.
  if (!calendars) return commerr::Trace(calendars.error());
  session->HaveCalendars = Contains(*calendars, session->Domain);
  return {};
}

}  // namespace vorn::ctl_ng::views
