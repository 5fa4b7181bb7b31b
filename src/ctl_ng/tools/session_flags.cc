/*
 * Copies the switches that shape the console into the session, starting with the one read whose
 * failure ends the call.
 */
#include "ctl_ng/tools/tools.h"
#include "lib/vornsettings/settings.h"
#include "lib/vorntypes/ctxvalues.h"
#include "migration/migration.h"
#include "plugins/mailstorage/calendars.h"
#include "plugins/mailstorage/shared_folders.h"

namespace vorn::ctl_ng::tools {

commerr::Error SetCtlSession(const Context& ctx, structs::Session* session) {
  // Success here leaves the session untouched, so its flags keep the values the caller gave them.
  if (!vorntypes::CtxValues(ctx).Settings) return {};
  auto acl =
      vornsettings::FromContext(ctx).SMTP.Access.BlackWhiteLists.Get(ctx);
  // Nothing has been assigned yet, so on this failure all four flags keep their earlier values.
  if (!acl) return commerr::Trace(acl.error());
  session->SmtpACL = *acl;
  session->MigrationMode = migration::Enabled(ctx);
  session->HaveSharedFolders = mailstorage::HaveSharedFolders(ctx);
  session->HaveCalendars = mailstorage::HaveCalendars(ctx);
  return {};
}

}  // namespace vorn::ctl_ng::tools
