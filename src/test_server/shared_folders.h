// The shared folders of the test storage in its JSON file.
#pragma once

#include <nlohmann/json.hpp>

#include "testing/shared_folder_actions.h"

namespace vorn::test_server {

nlohmann::json SharedFoldersToJson(const testing::SharedFolderState& state);
// Missing members read as empty; a member of the wrong type throws
// nlohmann::json::exception.
testing::SharedFolderState SharedFoldersFromJson(const nlohmann::json& doc);

}  // namespace vorn::test_server
