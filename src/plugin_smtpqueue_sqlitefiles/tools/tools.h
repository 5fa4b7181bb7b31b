// The queue's settings as a record.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_smtpqueue_sqlitefiles/structs/structs.h"

namespace vorn::plugin_smtpqueue_sqlitefiles::tools {

// The settings stored under `root`, unchecked; a failed read is returned
// traced.
commerr::Result<structs::QueueParams> GetSettings(const context::Context& ctx,
                                                  const std::string& root);

}  // namespace vorn::plugin_smtpqueue_sqlitefiles::tools
