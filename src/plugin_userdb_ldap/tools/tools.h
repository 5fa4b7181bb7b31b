// The settings of the plugin's instances: the list "<root>|SourceIDs" and,
// per source identifier, one key "<root>|<id>|<field>" for each field of
// LdapConnectionParams.
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "lib/vorntypes/plugin.h"
#include "plugin_userdb_ldap/structs/structs.h"

namespace vorn::plugin_userdb_ldap::tools {

// The least cache lifetime, in seconds.
inline constexpr int64_t kMinCacheTTL = 10;

std::string SourceIDsKey(const std::string& root);
std::string FieldKey(const std::string& root, const std::string& source_id,
                     const std::string& field);

// The record of a listed instance, read field by field; "no connection with
// this ID" for one that is not listed, otherwise the first failed read.
commerr::Result<structs::LdapConnectionParams> GetSettings(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id);

// Stores a posted settings form (a missing field counts as empty text):
// registers the identifier, then stores every field; an empty password
// keeps the stored one.
commerr::Error StoreSettings(const context::Context& ctx,
                             const std::string& root,
                             const std::string& source_id,
                             const vorntypes::FormParams& form);

// Removes the identifier from the list and deletes every field key.
commerr::Error DeleteSettings(const context::Context& ctx,
                              const std::string& root,
                              const std::string& source_id);

}  // namespace vorn::plugin_userdb_ldap::tools
