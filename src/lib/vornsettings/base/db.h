// The settings database that every holder and key-level accessor uses: the
// one opened for the generation whose context the call carries.
#pragma once

#include <memory>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::vornsettings::base {

// The generation has no open settings database (the first-run state).
extern const commerr::Error ErrNoSettingsDb;  // "settings database is not open"

// The open settings database of the generation carried by `ctx`;
// ErrNoSettingsDb (untraced) when there is none.
commerr::Result<std::shared_ptr<vorntypes::SettingsDbPlugin>> Db(
    const context::Context& ctx);

}  // namespace vorn::vornsettings::base
