/*
 * Wraps a message in a panelkit alert, "danger" for errors and "secondary" for notices.
 */
#include "ctl_ng/tools/tools.h"
#include "panelkit/tk/alert.h"

namespace vorn::ctl_ng::tools {

El Error(const std::string& message) { return tk::Alert("danger", message); }

El Notice(const std::string& message) {
  return tk::Alert("secondary", message);
}

}  // namespace vorn::ctl_ng::tools
