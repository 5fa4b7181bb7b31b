// The general settings page: 48 settings of the settings tree in one form,
// and their saving, which restarts the server.
#pragma once

#include <string>
#include <vector>

#include "ctl_ng/actions/act_func.h"
#include "lib/commerr/commerr.h"

namespace vorn::ctl_ng::actions::settings {

using context::Context;
using elements::Params;

// "settings": the form with the stored values.
tk::Result Page(const Context& ctx, structs::Session* session, Params params);
// "update_settings": stores the posted values, asks for a restart and shows
// the page again; a refused value shows the page with the refusal above the
// form as it was posted.
tk::Result Update(const Context& ctx, structs::Session* session, Params params);

// The page with `refusal` (none when empty) above the form, which shows
// `posted` where given, else the stored values.
tk::Result showPage(const Context& ctx, const std::string& refusal,
                    const Params* posted);

// The form's rows, read afresh from the settings database; with `posted`,
// showing those values in place of the stored ones.
commerr::Result<std::vector<elements::El>> getParams(
    const Context& ctx, const Params* posted = nullptr);
// Why the posted values are refused: the first field, in the order of
// storing, whose value breaks its rule, named with that rule. Empty when
// every value is taken.
std::string checkParams(const Context& ctx, const Params& params);
// Stores the fields, rewrites the system record and asks for a restart.
commerr::Error setParams(const Context& ctx, const Params& params);

}  // namespace vorn::ctl_ng::actions::settings
