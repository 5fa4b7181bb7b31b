// The user console's home page: how a mailbox user sets up a mail client.
#pragma once

#include "ctl_ng/structs/session.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::actions::profile {

// The page of the user action "main"; the posted parameters are not read.
tk::Result Page(const context::Context& ctx, structs::Session* session,
                elements::Params params);

}  // namespace vorn::ctl_ng::actions::profile
