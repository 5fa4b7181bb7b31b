// The chosen SMTP queue plugin, kept in the setting "SmtpQueue".
#pragma once

#include <optional>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/records.h"

namespace vorn::vornfuncs {

// The chosen queue; nullopt and no error when none is chosen. A failed read
// is written as a debug line and answered with vornerrors::ErrSmtpQueueNoQueue
// (untraced, for comparison by identity).
commerr::Result<std::optional<vorntypes::SmtpQueue>> GetSmtpQueue(
    const context::Context& ctx);

// Stores the plugin name; nothing is written when it is the stored one.
commerr::Error SetSmtpQueue(const context::Context& ctx,
                            const vorntypes::SmtpQueue& queue);

}  // namespace vorn::vornfuncs
