/*
 * Runs the five blocks in page order and returns either the complete page or the error page, never
 * a part of the rows.
 */
#include <functional>

#include "ctl_ng/actions/dashboard/dashboard.h"
#include "ctl_ng/macros/macros.h"
#include "ctl_ng/tools/tools.h"
#include "lib/noerrors/noerrors.h"

namespace vorn::ctl_ng::actions::dashboard {

tk::Result Page(const Context& ctx, structs::Session* session,
                elements::Params /*params*/) {
  // Built in page order; the first failing block ends the page.
  const std::vector<std::function<Result<El>()>> blocks = {
      [&] { return GetSmtpQueueBlock(ctx); },
      [&] { return GetDomainsBlock(ctx); },
      [&] { return GetAntispamBlock(ctx); },
      [&] { return GetMailBlock(ctx, *session); },
      [&] { return GetDnsBlock(ctx); },
  };
  std::vector<El> rows;
  commerr::Error err;
  // A block can fail in two ways: by returning an error, kept in `err`, or by a panic from a Must
  // read, returned here. Both lead to the same error page below.
  commerr::Error raised = noerrors::PanicToError([&] {
    for (const auto& block : blocks) {
      auto row = block();
      if (!row) {
        err = row.error();
        return;
      }
      rows.push_back(*std::move(row));
    }
  });
  if (raised) err = raised;
  if (err) return tools::TracedServerError(ctx, err);
  return macros::Block("/ctl", {.Title = "Информационная панель"},
                       BlocksTable(std::move(rows)));
}

}  // namespace vorn::ctl_ng::actions::dashboard
