// The settings-database facade: finds settings-database plugins in the
// pool, opens the chosen one for a generation, records a new choice in the
// system record and asks the open database for its configuration.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::settingsdb {

using commerr::Error;
using commerr::Result;
using context::Context;

// The plugin named by the system record, opened with its parameters; null
// (and no error) when the record names none.
Result<std::shared_ptr<vorntypes::SettingsDbPlugin>> GetSettingsDb(
    const Context& ctx);
Result<std::vector<vorntypes::NameDesc>> GetSettingsDbPluginNamesDesc(
    const Context& ctx);
Result<std::string> GetSettingsDbDesc(const Context& ctx,
                                      const std::string& name);
Result<vorntypes::SettingsDesc> GetEmptySettingsDbSettings(
    const Context& ctx, const std::string& name);
Result<vorntypes::SettingsDesc> LoadSettingsDbSettings(const Context& ctx,
                                                       const std::string& name);
// Asks the plugin `name` whether `params` lead to a database it can open:
// true when one is there already, false when a new, empty one will be made.
// A value the plugin cannot work with is a refusal of its field
// (commerr::RefusalText).
Result<bool> CheckSettingsDb(const Context& ctx, const std::string& name,
                             const std::map<std::string, std::string>& params);
// Records the choice in the system record; it takes effect at the next
// generation. An unknown plugin changes nothing; a failed save is raised.
Error SaveSettingsDb(const Context& ctx, const std::string& name,
                     const std::map<std::string, std::string>& params);
// The open database's "get_config" answer; empty (and no error) when no
// settings database is open.
Result<std::any> GetConfig(const Context& ctx);

}  // namespace vorn::settingsdb
