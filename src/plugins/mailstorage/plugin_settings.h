// The storage plugins as the console sees them: their settings of a domain,
// their descriptions, their own console pages and their mailbox counts.
// Each operation finds the plugin by name; the plugin's answers and
// failures are passed on unchanged.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"

namespace vorn::mailstorage {

using commerr::Error;
using commerr::Result;
using context::Context;

// The settings of a domain are kept by the plugin under the domain trimmed
// and lower-cased, the spelling the bindings use, so the plugin is always
// asked with the domain that GetInbox and the quota lookups pass it.
Error SaveStorageSettings(const Context& ctx, const std::string& mail_domain,
                          const std::string& plugin_name,
                          const vorntypes::FormParams& options);
Result<vorntypes::SettingsDesc> LoadStorageSettings(
    const Context& ctx, const std::string& plugin_name,
    const std::string& mail_domain);
Result<vorntypes::SettingsDesc> GetEmptyStorageSettings(
    const Context& ctx, const std::string& plugin_name);
Result<std::string> GetStorageDesc(const Context& ctx,
                                   const std::string& plugin_name);

// The storage plugins' [name, description] pairs, sorted by name.
Result<std::vector<vorntypes::NameDesc>> GetProviderPluginNamesDesc(
    const Context& ctx);

// Whether the plugin has console pages; an unknown plugin is a debug line
// and false.
bool StorageWebExists(const Context& ctx, const std::string& plugin_name);

// One console page of the plugin for a domain bound to it (in any letter
// case; the plugin is asked with the domain as the binding stores it).
// A domain bound to no plugin or to another one fails as in
// GetStorageOfPlugin, and the plugin is not asked.
Result<std::any> Web(const Context& ctx, const std::string& plugin_name,
                     const std::string& mail_domain, const std::string& action,
                     vorntypes::FormParams params);

// The number of mailboxes the plugin keeps for the domain.
Result<int64_t> GetUsedMailboxCount(const Context& ctx,
                                    const std::string& plugin_name,
                                    const std::string& mail_domain);

}  // namespace vorn::mailstorage
