/*
 * Passes a configured directory through helpers::CheckDataDir and returns it unchanged when no
 * fault is found. Otherwise it writes one journal line that names the setting and returns a
 * refusal that names the form's field.
 */
#include "logutils/stored_dir.h"

#include <fmt/core.h>

#include "lib/commerr/commerr.h"
#include "lib/commerr/refusal.h"
#include "lib/helpers/paths.h"
#include "logutils/logutils.h"

namespace vorn::logutils {

commerr::Result<std::string> StoredDir(const std::string& setting,
                                       const std::string& label,
                                       std::string value, helpers::DirUse use) {
  const helpers::DirFault fault = helpers::CheckDataDir(value, false, use);
  if (fault == helpers::DirFault::kNone) return value;
  // An empty or relative value gets its own wording; other faults add their description to the
  // line.
  if (fault == helpers::DirFault::kNotAbsolute) {
    SystemError(fmt::format(
        "setting {} holds no absolute directory (\"{}\"): refused, set it on "
        "its console form",
        setting, value));
  } else {
    SystemError(fmt::format(
        "setting {} holds a directory the server cannot use (\"{}\": {}): "
        "refused, set it on its console form",
        setting, value, helpers::DirFaultText(fault)));
  }
  // The caller gets what the field needs, while the stored value itself goes only into the journal
  // line.
  return commerr::Fail(commerr::Trace(
      commerr::Refuse(label, std::string(helpers::DirFaultNeed(fault)))));
}

}  // namespace vorn::logutils
