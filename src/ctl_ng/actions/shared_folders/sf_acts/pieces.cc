/*
 * Holds the helpers that the shared-folder pages use to keep their position between requests and
 * to draw messages and tables. A page first calls LongPosition, and then builds its links with
 * Carried, which copies a chosen few posted fields rather than all of them.
 */
#include "ctl_ng/actions/shared_folders/sf_acts/pieces.h"

#include <fmt/format.h>

#include "ctl_ng/actions/shared_folders/tools/tools.h"
#include "ctl_ng/tools/tools.h"
#include "lib/commerr/refusal.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

namespace E = elements;
using ctl_ng::tools::Posted;

Params Carried(const Session& session, const Params& params,
               std::initializer_list<const char*> keys) {
  Params carried;
  for (const char* key : keys) carried[key] = Posted(params, key);
  // Set after the posted keys, so the session's domain wins over a posted one even if a caller
  // were to name "mail_domain" in `keys`.
  carried["mail_domain"] = session.Domain;
  if (std::string user = Posted(params, "user_email"); !user.empty()) {
    carried["user_email"] = user;
  }
  return carried;
}

std::string PostedFolder(const Params& params) {
  return tools::JoinPath(Posted(params, "base_dir"), Posted(params, "dir"));
}

// Stops at the first field that is too long and names it in the error. Callers return the page at
// once when there is one.
std::optional<tk::Result> LongPosition(const Context& ctx,
                                       const Params& params) {
  for (const char* key : {"base_dir", "dir"}) {
    if (commerr::Longer(ctl_ng::tools::PostedRef(params, key),
                        commerr::kPathLength)) {
      return ctl_ng::tools::TracedServerError(
          ctx, commerr::Trace(commerr::New(
                   fmt::format("{} longer than any folder's path", key))));
    }
  }
  return std::nullopt;
}

// Appends to `content`, so it has to be called before the table or form that the message should
// stand above.
void AddMessage(const Params& params, std::vector<El>* content) {
  std::string message = Posted(params, "err_msg");
  if (!message.empty()) content->push_back(ctl_ng::tools::Error(message));
}

El ListOrEmpty(const std::vector<std::string>& header, std::vector<El> rows,
               const std::string& empty) {
  // `header` is not used in this case. Otherwise each row should have as many cells as `header`
  // has names, which is not checked here.
  if (rows.empty()) return tk::Alert("dark", empty);
  std::vector<El> cells;
  for (const std::string& name : header) {
    cells.push_back(E::Th({{"scope", "col"}}, {E::Text(name)}));
  }
  return E::Table({{"class", "table"}}, {E::Thead({E::Tr(std::move(cells))}),
                                         E::Tbody(std::move(rows))});
}

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
