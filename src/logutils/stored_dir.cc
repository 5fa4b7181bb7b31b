#include "logutils/stored_dir.h"

#include <fmt/core.h>

#include "lib/helpers/paths.h"
#include "logutils/logutils.h"

namespace vorn::logutils {

commerr::Result<std::string> StoredDir(const std::string& setting,
                                       std::string value) {
  if (helpers::IsAbsoluteDir(value)) return value;
  std::string text = fmt::format(
      "setting {} holds no absolute directory (\"{}\"): refused, set it on "
      "its console form",
      setting, value);
  SystemError(text);
  return commerr::Fail(commerr::New(std::move(text)));
}

}  // namespace vorn::logutils
