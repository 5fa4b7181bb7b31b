/*
 * Turns the shared folders of the test storage into a JSON array, one object per folder, and back;
 * null reads as no folders.
 */
#include "test_server/shared_folders.h"

namespace vorn::test_server {

nlohmann::json SharedFoldersToJson(const testing::SharedFolderState& state) {
  nlohmann::json folders = nlohmann::json::array();
  for (const vorntypes::SharedFolderMeta& f : state.folders) {
    folders.push_back({{"Domain", f.Domain},
                       {"Creator", f.Creator},
                       {"Name", f.Name},
                       {"Groups", f.Groups},
                       {"Emails", f.Emails}});
  }
  return folders;
}

testing::SharedFolderState SharedFoldersFromJson(const nlohmann::json& doc) {
  testing::SharedFolderState state;
  if (doc.is_null()) return state;
  for (const nlohmann::json& f : doc) {
    // CName is not written to the file. Reading sets it to Name, so a different CName does not
    // survive a save and a load.
    const std::string name = f.at("Name");
    state.folders.push_back(
        {.Domain = f.at("Domain"),
         .Creator = f.at("Creator"),
         .Name = name,
         .Groups = f.value("Groups", std::vector<std::string>()),
         .Emails = f.value("Emails", std::vector<std::string>()),
         .CName = name});
  }
  return state;
}

}  // namespace vorn::test_server
