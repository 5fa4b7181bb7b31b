// A directory read back from the settings at the moment it is used: one
// stored empty or relative (as older forms allowed) would put a user's data
// into the server's working directory, so it is refused with a journal line
// that names the setting to mend.
#pragma once

#include <string>

#include "lib/commerr/error.h"

namespace vorn::logutils {

// `value`, read from the setting `setting`, when it is an absolute path;
// otherwise an error, and the error line "[System error] setting <setting>
// holds no absolute directory ...".
commerr::Result<std::string> StoredDir(const std::string& setting,
                                       std::string value);

}  // namespace vorn::logutils
