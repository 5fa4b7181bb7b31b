// The miscellaneous-plugin facade: finds kind-99 plugins and runs their
// console pages. No plugin of this kind is registered in this system.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::misc {

// The plugin's page; its answer and failure are passed on unchanged.
commerr::Result<std::any> Web(const context::Context& ctx,
                              const std::string& name,
                              const std::string& action,
                              vorntypes::FormParams values);

commerr::Result<std::vector<std::shared_ptr<vorntypes::MiscPlugin>>>
GetMiscList(const context::Context& ctx);

}  // namespace vorn::misc
