// The parts of the configuration document.
#pragma once

#include <any>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/gojson/gojson.h"

namespace vorn::control_settings {

using commerr::Error;
using commerr::Result;
using context::Context;
using gojson::Json;

// A plugin's "get_config" answer as JSON: a JSON value, or null for no
// answer.
Result<Json> ConfigJson(const std::any& answer);

// The 49 general settings, each under its settings key, in document order.
Result<Json> GetGeneralSettings(const Context& ctx);

// Each fills its member of `config` ("SettingsDb", "MailStorages",
// "UserDatabases", "SMTPQueue"); a member without content stays null.
Error GetSettingsDbSettings(const Context& ctx, Json& config);
Error GetMailStorageSettings(const Context& ctx, Json& config);
Error GetUserDbSettings(const Context& ctx, Json& config);
Error GetQueueSettings(const Context& ctx, Json& config);

}  // namespace vorn::control_settings
