// A directory read back from the settings at the moment it is used: one
// stored empty or relative (as older forms allowed) would put a user's data
// into the server's working directory, and one that became a file, or a
// place the server cannot write, since it was typed would fail somewhere
// deep in the service that uses it, so it is refused with a journal line
// that names the setting to mend.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/helpers/paths.h"

namespace vorn::logutils {

// `value`, read from the setting `setting`, when it names a directory the
// server can keep data in for `use` (helpers::CheckDataDir; a missing one
// that it can make counts). Otherwise the error line "[System error]
// setting <setting> holds ..." and the refusal of the field `label` that
// the setting's console form shows (commerr::RefusalText), which the
// console's pages of a service that cannot work show.
commerr::Result<std::string> StoredDir(
    const std::string& setting, const std::string& label, std::string value,
    helpers::DirUse use = helpers::DirUse::kWrite);

}  // namespace vorn::logutils
