// What the shared-folder pages share: the fields that carry a page's
// position on, and the pieces they build alike.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "ctl_ng/actions/shared_folders/sf_acts/sf_acts.h"

namespace vorn::ctl_ng::actions::shared_folders::sf_acts {

using elements::El;

// The posted `keys` and "mail_domain" = the session's Domain; a posted
// "user_email" comes along, so that the administrator acting for a user
// stays in that user's console.
Params Carried(const Session& session, const Params& params,
               std::initializer_list<const char*> keys);
// The path of the posted "dir" below the posted "base_dir".
std::string PostedFolder(const Params& params);
// The error page for a posted "base_dir" or "dir" longer than any path,
// none otherwise: every page copies the position into the links it shows,
// so a page runs this before it reads anything.
std::optional<tk::Result> LongPosition(const Context& ctx,
                                       const Params& params);

// The red alert of a posted "err_msg", when there is one.
void AddMessage(const Params& params, std::vector<El>* content);
// The table of `rows` under `header`, or the dark alert `empty` without
// rows.
El ListOrEmpty(const std::vector<std::string>& header, std::vector<El> rows,
               const std::string& empty);

}  // namespace vorn::ctl_ng::actions::shared_folders::sf_acts
