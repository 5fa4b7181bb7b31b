// The shape of every console page function.
#pragma once

#include <functional>

#include "ctl_ng/structs/session.h"
#include "lib/context/context.h"
#include "panelkit/elements/elements.h"
#include "panelkit/tk/result.h"

namespace vorn::ctl_ng::actions {

// Always answers a page: failures are shown as pages, normally through
// tools::TracedServerError. The parameter map belongs to the call.
using actFunc = std::function<tk::Result(const context::Context&,
                                         structs::Session*, elements::Params)>;

}  // namespace vorn::ctl_ng::actions
