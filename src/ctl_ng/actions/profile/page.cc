/*
 * Answers with the user console's home page, a table around the one block that
 * dashboard::GetMailBlock builds from the session, or with the server error page when that fails.
 */
#include <fmt/format.h>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "ctl_ng/actions/profile/profile.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"

namespace vorn::ctl_ng::actions::profile {

tk::Result Page(const context::Context& ctx, structs::Session* session,
                elements::Params /*params*/) {
  // Starts as a failure, since a panic inside the call leaves it unassigned; `raised` is tested
  // first for that case.
  commerr::Result<elements::El> row = commerr::Fail(commerr::New("no block"));
  commerr::Error raised = noerrors::PanicToError(
      [&] { row = dashboard::GetMailBlock(ctx, *session); });
  if (raised) return tools::TracedServerError(ctx, raised);
  if (!row) return tools::TracedServerError(ctx, row.error());
  return macros::Block(
      "/user_ctl",
      {.Title = fmt::format("Профиль пользователя: {}", session->User)},
      dashboard::BlocksTable({*std::move(row)}));
}

}  // namespace vorn::ctl_ng::actions::profile
