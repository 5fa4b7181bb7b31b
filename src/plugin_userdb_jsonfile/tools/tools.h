// The settings of the plugin's instances: the list "<root>|SourceIDs" and,
// per source identifier, "<root>|<id>|Dir" and "<root>|<id>|MasterUsersGroup".
#pragma once

#include <string>

#include "lib/commerr/error.h"
#include "lib/context/context.h"
#include "plugin_userdb_jsonfile/structs/structs.h"

namespace vorn::plugin_userdb_jsonfile::tools {

// The label of the directory's field on the settings form.
inline constexpr char kDirLabel[] = "Directory path of user/group databases";

std::string SourceIDsKey(const std::string& root);
std::string DirKey(const std::string& root, const std::string& source_id);
std::string MasterUsersGroupKey(const std::string& root,
                                const std::string& source_id);

// Whether `source_id` is listed under "<root>|SourceIDs"; a failed read
// counts as not listed.
bool SourceIDListed(const context::Context& ctx, const std::string& root,
                    const std::string& source_id);

// The two settings of `source_id` as stored; a failed read is returned
// traced.
commerr::Result<structs::JsonFileParams> ReadParams(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id);

// ReadParams of a listed instance; "no settings for this source id" for
// one that is not listed.
commerr::Result<structs::JsonFileParams> GetSettings(
    const context::Context& ctx, const std::string& root,
    const std::string& source_id);

}  // namespace vorn::plugin_userdb_jsonfile::tools
